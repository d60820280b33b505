/*
 * Passes copied pieces from the feeder to a hashing thread through a bounded queue. One mutex
 * guards all shared state, and one condition variable serves every wait (room in the queue, new
 * work, the result), which is why each change wakes all waiters.
 */
#include "tavirel-play/src/digest_stream.hpp"

#include "platform/base/numbers.hpp"
#include "tavirel-play/src/sha256.hpp"

namespace play {

DigestStream::DigestStream() : m_thread([this] { run(); }) {}

DigestStream::~DigestStream() {
  {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void DigestStream::add(std::span<const char> bytes) {
  if (bytes.empty()) return;
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_waiting.size() < max_waiting; });
  std::vector<char> piece;
  if (!m_spare.empty()) {
    piece = std::move(m_spare.back());
    m_spare.pop_back();
  }
  piece.assign(bytes.begin(), bytes.end());
  m_waiting.push_back(std::move(piece));
  lock.unlock();
  m_changed.notify_all();
}

std::optional<std::string> DigestStream::finish() {
  std::unique_lock lock(m_mutex);
  m_closed = true;
  m_changed.notify_all();
  m_changed.wait(lock, [&] { return m_done; });
  return m_result;
}

void DigestStream::run() {
  auto sha = Sha256::start();
  // After a failure the loop still takes pieces off the queue, so a feeder waiting for room in
  // add() is not stuck.
  bool failed = !sha;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return !m_waiting.empty() || m_closed; });
    // Closing alone doesn't end the loop: pieces still queued are hashed first, also when the
    // destructor closes the stream.
    if (m_waiting.empty()) break;
    std::vector<char> piece = std::move(m_waiting.front());
    m_waiting.pop_front();
    lock.unlock();
    m_changed.notify_all();
    // Hashed outside the lock: the feeder goes on filling the queue meanwhile.
    if (!failed)
      failed = !sha->add(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    lock.lock();
    if (m_spare.size() < max_waiting) m_spare.push_back(std::move(piece));
  }
  if (!failed) {
    if (const auto digest = sha->finish()) m_result = base::hex_bytes(*digest);
  }
  m_done = true;
  lock.unlock();
  m_changed.notify_all();
}

} // namespace play
