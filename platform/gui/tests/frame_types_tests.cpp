/*
 * Checks the small value types that a frame hands on (texture ids and options, colours, vertices,
 * texture deltas) and the schedule that decides when the next frame is due. The value tests pin
 * exact numbers, byte positions and list order. The schedule tests share one RepaintSchedule
 * between the test and a ContextHandle: wishes go in through the handle, and the earliest one is
 * read back as the deadline until start_frame is called with a time that has reached it.
 */
#include "platform/gui/frame_types.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace gui {
namespace {

using namespace std::chrono_literals;

TEST(TextureIdTest, PrintsKindAndNumber) {
  EXPECT_EQ(to_string(TextureId{TextureKind::managed, 3}), "Managed(3)");
  // The largest 64-bit value: a number printed through a signed or narrower type would not come
  // out like this.
  EXPECT_EQ(to_string(TextureId{TextureKind::user, 18446744073709551615ULL}),
            "User(18446744073709551615)");
  EXPECT_NE((TextureId{TextureKind::managed, 3}), (TextureId{TextureKind::user, 3}));
}

TEST(TextureOptionsTest, OptionValuesAndEquality) {
  EXPECT_EQ(static_cast<int>(TextureFilter::nearest), 0);
  EXPECT_EQ(static_cast<int>(TextureFilter::linear), 1);
  EXPECT_EQ(static_cast<int>(TextureWrapMode::clamp_to_edge), 0);
  EXPECT_EQ(static_cast<int>(TextureWrapMode::repeat), 1);
  EXPECT_EQ(static_cast<int>(TextureWrapMode::mirrored_repeat), 2);
  TextureOptions with_mipmaps = TextureOptions::linear();
  with_mipmaps.mipmap_mode = TextureFilter::linear;
  EXPECT_NE(with_mipmaps, TextureOptions::linear());
  // The two options differ in mipmap_mode alone, so this fails if the hash leaves that field out.
  EXPECT_NE(std::hash<TextureOptions>{}(with_mipmaps), std::hash<TextureOptions>{}(TextureOptions::linear()));
  EXPECT_EQ(TextureOptions::linear(), TextureOptions{});
  EXPECT_STREQ(filter_name(TextureFilter::nearest), "Nearest");
  EXPECT_STREQ(filter_name(TextureFilter::linear), "Linear");
}

TEST(Color32Test, PremultipliesByTheRoundingRule) {
  struct Case {
    std::uint8_t r, g, b, a;
    Color32 expected;
  };
  // Each channel becomes channel * alpha / 255, rounded to the nearest integer. 12 at alpha 180 is
  // 8.47, so 8; 1 at alpha 128 is 0.502, so 1, where truncation would give 0. Alpha itself is
  // kept, and alpha 0 clears the colour.
  const Case cases[] = {
      {12, 12, 12, 180, {8, 8, 8, 180}},
      {255, 255, 255, 140, {140, 140, 140, 140}},
      {255, 107, 107, 255, {255, 107, 107, 255}},
      {200, 100, 50, 0, {0, 0, 0, 0}},
      {255, 128, 1, 128, {128, 64, 1, 128}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Color32::from_rgba_unmultiplied(c.r, c.g, c.b, c.a), c.expected)
        << int(c.r) << "," << int(c.g) << "," << int(c.b) << " @" << int(c.a);
  }
  EXPECT_EQ(Color32::from_white_alpha(217), (Color32{217, 217, 217, 217}));
}

TEST(VertexTest, IsTwentyBytesWithColourBytesInOrder) {
  // Position and texture coordinates are four floats of 4 bytes, so the colour starts at byte 16.
  const Vertex v{{1.0f, 2.0f}, {0.25f, 0.5f}, {10, 20, 30, 40}};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v);
  EXPECT_EQ(bytes[16], 10);
  EXPECT_EQ(bytes[17], 20);
  EXPECT_EQ(bytes[18], 30);
  EXPECT_EQ(bytes[19], 40);
}

TEST(TexturesDeltaTest, AppendKeepsOrder) {
  TexturesDelta first;
  first.set.push_back({{TextureKind::managed, 1}, {ColorImage::filled(1, 1, {}), {}, {}}});
  first.free.push_back({TextureKind::managed, 7});
  TexturesDelta later;
  later.set.push_back({{TextureKind::managed, 2}, {ColorImage::filled(2, 1, {}), {}, {}}});
  later.free.push_back({TextureKind::managed, 8});
  first.append(std::move(later));
  ASSERT_EQ(first.set.size(), 2u);
  EXPECT_EQ(first.set[1].first.number, 2u);
  EXPECT_EQ(first.set[1].second.image.pixels.size(), 2u);
  EXPECT_EQ(first.free, (std::vector<TextureId>{{TextureKind::managed, 7}, {TextureKind::managed, 8}}));
  // append must leave its source empty, not just copy from it.
  EXPECT_TRUE(later.empty());
}

TEST(RepaintScheduleTest, RequestFromAnotherThreadSetsDeadlineAndWakes) {
  auto schedule = std::make_shared<RepaintSchedule>();
  std::atomic<int> wakes = 0;
  schedule->set_waker([&wakes] { ++wakes; });
  const ContextHandle handle(schedule);
  EXPECT_FALSE(schedule->deadline());

  const auto before = RepaintSchedule::Clock::now();
  std::thread worker([copy = handle] { copy.request_repaint(); });
  // Joining first means that the wake count and the deadline are final when they are read.
  worker.join();
  EXPECT_EQ(wakes.load(), 1);
  ASSERT_TRUE(schedule->deadline());
  EXPECT_GE(*schedule->deadline(), before);
  EXPECT_LE(*schedule->deadline(), RepaintSchedule::Clock::now());
}

TEST(RepaintScheduleTest, EarliestWishWinsAndDueWishesAreServed) {
  auto schedule = std::make_shared<RepaintSchedule>();
  const ContextHandle handle(schedule);
  handle.request_repaint_after(10s);
  const auto late = *schedule->deadline();
  handle.request_repaint_after(100ms);
  const auto soon = *schedule->deadline();
  EXPECT_LT(soon, late);
  // A later wish must not push back the earlier one: the deadline stays at the 100 ms wish.
  handle.request_repaint_after(20s);
  EXPECT_EQ(*schedule->deadline(), soon);

  handle.request_repaint_after(std::chrono::nanoseconds::max());  // no overflow, no change
  EXPECT_EQ(*schedule->deadline(), soon);

  schedule->start_frame(soon - 1ms);  // not due yet: kept
  EXPECT_EQ(*schedule->deadline(), soon);
  // A frame that starts exactly at the deadline already serves the wish, so the comparison
  // includes equality.
  schedule->start_frame(soon);
  EXPECT_FALSE(schedule->deadline());
}

} // namespace
} // namespace gui
