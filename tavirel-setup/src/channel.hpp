// An unbounded first-in-first-out channel between two threads. Sending never blocks and fails
// silently once the receiver is gone; a blocking receive ends when every sender is gone.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace setup {

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};

} // namespace channel_detail

template <typename T>
class Sender {
public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : m_shared(std::move(shared)) {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->senders;
  }
  Sender(const Sender& other) : Sender(other.m_shared) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { release(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    {
      std::lock_guard lock(m_shared->mutex);
      if (!m_shared->receiver_alive) return false;
      m_shared->queue.push_back(std::move(value));
    }
    m_shared->changed.notify_one();
    return true;
  }

  // Gives up this sending end before the object goes away.
  void release() {
    if (!m_shared) return;
    {
      std::lock_guard lock(m_shared->mutex);
      --m_shared->senders;
    }
    m_shared->changed.notify_all();
    m_shared.reset();
  }

private:
  std::shared_ptr<channel_detail::Shared<T>> m_shared;
};

template <typename T>
class Receiver {
public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : m_shared(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!m_shared) return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->receiver_alive = false;
    m_shared->queue.clear();
  }

  // The oldest value, waiting without a time limit; none once every sender is gone and the queue
  // is empty.
  std::optional<T> receive() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait(lock, [&] { return !m_shared->queue.empty() || m_shared->senders == 0; });
    return pop();
  }

  // The oldest value if one is waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(m_shared->mutex);
    return pop();
  }

private:
  std::optional<T> pop() {
    if (m_shared->queue.empty()) return std::nullopt;
    T value = std::move(m_shared->queue.front());
    m_shared->queue.pop_front();
    return value;
  }

  std::shared_ptr<channel_detail::Shared<T>> m_shared;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

} // namespace setup
