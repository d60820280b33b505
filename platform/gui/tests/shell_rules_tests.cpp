// The shell's platform-free rules: the event loop's wait before a frame, and sizes in pixels.
#include "platform/gui/shell_rules.hpp"

#include <gtest/gtest.h>

namespace gui {
namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

TEST(FrameWait, WaitsUntilTheDeadlineRoundedUpNeverEarly) {
  // A fixed time, so the results do not depend on when the test runs. It lies well above zero, so
  // the overdue case still has a positive deadline.
  const Clock::time_point now{std::chrono::seconds(1000)};
  struct Case {
    const char* name;
    std::optional<Clock::duration> after;  // deadline - now; none: no deadline
    std::optional<milliseconds> wait;
  };
  // A partial millisecond counts as a whole one, because a wait cut down to 100 ms would end 0.2
  // ms before a deadline at 100.2 ms. Overdue deadlines give 0, not a negative wait. A year is
  // 8760 hours and is cut to 48; a day passes unchanged.
  const Case cases[] = {
      {.name = "no deadline waits for input alone", .after = std::nullopt, .wait = std::nullopt},
      {.name = "due now", .after = Clock::duration::zero(), .wait = milliseconds(0)},
      {.name = "overdue", .after = -milliseconds(5), .wait = milliseconds(0)},
      {.name = "a tenth of a second", .after = milliseconds(100), .wait = milliseconds(100)},
      {.name = "a microsecond is a whole millisecond", .after = microseconds(1), .wait = milliseconds(1)},
      {.name = "100.2 ms becomes 101", .after = microseconds(100'200), .wait = milliseconds(101)},
      {.name = "a day", .after = std::chrono::hours(24), .wait = milliseconds(std::chrono::hours(24))},
      {.name = "capped", .after = std::chrono::hours(24 * 365), .wait = milliseconds(std::chrono::hours(48))},
  };
  for (const Case& c : cases) {
    std::optional<Clock::time_point> deadline;
    // Without a value the deadline stays empty, and the expected wait is empty too, which is
    // different from a wait of 0.
    if (c.after) deadline = now + *c.after;
    EXPECT_EQ(frame_wait(deadline, now), c.wait) << c.name;
  }
}

TEST(PixelSize, PointsAtAScale) {
  struct Case {
    Vec2 points;
    float scale;
    PixelSize pixels;
  };
  // Width and height are scaled, rounded and limited separately: 1e9 is cut to 32767 while the 10
  // beside it stays.
  const Case cases[] = {
      {{540.0f, 330.0f}, 1.0f, {540, 330}},
      {{540.0f, 330.0f}, 1.25f, {675, 413}},  // 412.5 rounds up
      {{540.0f, 330.0f}, 1.5f, {810, 495}},
      {{540.0f, 330.0f}, 2.0f, {1080, 660}},
      {{0.0f, 0.2f}, 1.0f, {1, 1}},            // never below a pixel
      {{1e9f, 10.0f}, 1.0f, {32767, 10}},      // never beyond what a window takes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel_size_for(c.points, c.scale), c.pixels) << c.points.x << "x" << c.points.y << " at " << c.scale;
  }
}

TEST(ScaleForDpi, NinetySixIsOnePixelPerPoint) {
  // The scale is dpi / 96, so 120 gives 1.25. A dpi of 0 gives 1 rather than a scale of 0.
  EXPECT_EQ(scale_for_dpi(96), 1.0f);
  EXPECT_EQ(scale_for_dpi(120), 1.25f);
  EXPECT_EQ(scale_for_dpi(144), 1.5f);
  EXPECT_EQ(scale_for_dpi(192), 2.0f);
  EXPECT_EQ(scale_for_dpi(0), 1.0f);
}

} // namespace
} // namespace gui
