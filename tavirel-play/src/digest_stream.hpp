// SHA-256 of bytes as they arrive, on a thread of its own, so that a download and its digest run
// side by side and the digest is ready when the last byte is in. The feeder hands over copies of
// its pieces; at most a few pieces wait at a time, so memory stays bounded and a slow digest
// slows the feeder rather than piling up. One digest per object; owned by one feeder thread.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace play {

class DigestStream {
public:
  DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;
  // Stops the thread; an unfinished digest is dropped.
  ~DigestStream();

  // Queues a copy of bytes; waits while the queue is full.
  void add(std::span<const char> bytes);

  // Waits for every queued piece and gives the digest as 64 lower-case hexadecimal characters,
  // or none when the system's SHA-256 failed. Nothing may be added afterwards.
  [[nodiscard]] std::optional<std::string> finish();

private:
  void run();

  static constexpr std::size_t max_waiting = 4;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::vector<char>> m_waiting;
  std::vector<std::vector<char>> m_spare;  // emptied pieces, reused so that nothing is reallocated
  bool m_closed = false;
  bool m_done = false;
  std::optional<std::string> m_result;
  std::thread m_thread;  // last: it starts once everything else is in place
};

} // namespace play
