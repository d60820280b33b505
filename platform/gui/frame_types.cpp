#include "platform/gui/frame_types.hpp"

#include <algorithm>

namespace gui {

std::string to_string(TextureId id) {
  std::string text = id.kind == TextureKind::managed ? "Managed(" : "User(";
  text += std::to_string(id.number);
  text += ')';
  return text;
}

const char* filter_name(TextureFilter filter) {
  return filter == TextureFilter::nearest ? "Nearest" : "Linear";
}

ColorImage ColorImage::filled(std::size_t width, std::size_t height, Color32 colour) {
  return {.size = {width, height},
          .source_size = {static_cast<float>(width), static_cast<float>(height)},
          .pixels = std::vector<Color32>(width * height, colour)};
}

void TexturesDelta::append(TexturesDelta&& later) {
  for (auto& entry : later.set) set.push_back(std::move(entry));
  free.insert(free.end(), later.free.begin(), later.free.end());
  later.clear();
}

void RepaintSchedule::request_after(Clock::duration delay) {
  // A day is as good as never, and keeps the sum below the clock's limit.
  const auto when = Clock::now() + std::min<Clock::duration>(delay, std::chrono::hours(24));
  std::shared_ptr<const std::function<void()>> waker;
  {
    std::lock_guard lock(m_mutex);
    if (!m_deadline || when < *m_deadline) m_deadline = when;
    waker = m_waker;
  }
  // Outside the lock: the waker may post to the shell, which may read the deadline at once.
  if (waker && *waker) (*waker)();
}

std::optional<RepaintSchedule::Clock::time_point> RepaintSchedule::deadline() const {
  std::lock_guard lock(m_mutex);
  return m_deadline;
}

void RepaintSchedule::start_frame(Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_deadline && *m_deadline <= now) m_deadline.reset();
}

void RepaintSchedule::set_waker(std::function<void()> waker) {
  std::lock_guard lock(m_mutex);
  m_waker = waker ? std::make_shared<const std::function<void()>>(std::move(waker)) : nullptr;
}

} // namespace gui
