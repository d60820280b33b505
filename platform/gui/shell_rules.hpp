// The native shell's platform-free rules: how long the event loop may sleep before the next frame
// is due, and how a size in points becomes whole pixels at a monitor's scale. No Windows here,
// so the rules are tested on both builds.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/gui/geometry.hpp"

namespace gui {

// The wait before a frame due at `deadline`: none without a deadline (wait for input alone),
// zero when it is due. Rounded up to whole milliseconds, so the loop never wakes before the
// deadline and then spins on the remainder; capped below the system's "forever" value.
[[nodiscard]] std::optional<std::chrono::milliseconds> frame_wait(
    std::optional<std::chrono::steady_clock::time_point> deadline, std::chrono::steady_clock::time_point now);

// Pixels per point at a monitor's dots per inch (96 is one pixel per point).
[[nodiscard]] float scale_for_dpi(std::uint32_t dpi);

struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(PixelSize, PixelSize) = default;
};

// A size in points as whole pixels at a scale, rounded to nearest, at least one pixel each way.
[[nodiscard]] PixelSize pixel_size_for(Vec2 points, float pixels_per_point);

} // namespace gui
