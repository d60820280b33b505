#include "platform/gui/shell_rules.hpp"

#include <algorithm>
#include <cmath>

namespace gui {

std::optional<std::chrono::milliseconds> frame_wait(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                    std::chrono::steady_clock::time_point now) {
  using std::chrono::milliseconds;
  if (!deadline) return std::nullopt;
  if (*deadline <= now) return milliseconds::zero();
  // The repaint schedule caps a wish at a day, far below 0xFFFFFFFE ms (INFINITE is all ones).
  const auto wait = std::chrono::ceil<milliseconds>(*deadline - now);
  return std::min(wait, milliseconds(std::chrono::hours(48)));
}

float scale_for_dpi(std::uint32_t dpi) { return dpi == 0 ? 1.0f : static_cast<float>(dpi) / 96.0f; }

PixelSize pixel_size_for(Vec2 points, float pixels_per_point) {
  auto pixels = [pixels_per_point](float value) {
    const float scaled = std::round(value * pixels_per_point);
    if (!(scaled >= 1.0f)) return std::int32_t{1};  // also NaN
    return static_cast<std::int32_t>(std::min(scaled, 32767.0f));
  };
  return {pixels(points.x), pixels(points.y)};
}

} // namespace gui
