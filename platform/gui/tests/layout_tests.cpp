// Placement of items in one region for each layout direction, alignment and flag.
#include "platform/gui/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gui {
namespace {

std::string show(Rect r) {
  std::string out = "(";
  for (const float v : {r.min.x, r.min.y, r.max.x, r.max.y}) out += std::to_string(v) + " ";
  return out + ")";
}

// Compares edge by edge with a tolerance, since positions are sums of floats. The label and the
// actual rectangle are printed on failure, because many cases share these four lines.
void expect_rect(Rect actual, Rect expected, const std::string& what) {
  EXPECT_NEAR(actual.min.x, expected.min.x, 1e-4) << what << " " << show(actual);
  EXPECT_NEAR(actual.min.y, expected.min.y, 1e-4) << what << " " << show(actual);
  EXPECT_NEAR(actual.max.x, expected.max.x, 1e-4) << what << " " << show(actual);
  EXPECT_NEAR(actual.max.y, expected.max.y, 1e-4) << what << " " << show(actual);
}

// The region for the tests below: 100 wide and 50 high with its origin at zero, so expected
// coordinates read directly as distances from the left and top edges.
constexpr Rect area{{0.0f, 0.0f}, {100.0f, 50.0f}};
// x is the gap between items in a row, y the gap between items in a column and between wrapped
// lines.
constexpr Vec2 spacing{8.0f, 3.0f};

// One row of the table. sizes and expected are matched by index: expected[i] is where the i-th
// allocated item must land, given the items before it.
struct PlacementCase {
  const char* name;
  Layout layout;
  LineAnchor anchor = LineAnchor::top;
  // The height a row's line has before anything is placed. At 0 the line is as high as its first
  // item.
  float initial_line_height = 0.0f;
  std::vector<Vec2> sizes;
  std::vector<Rect> expected;
};

TEST(RegionTest, PlacesItemsForEachLayoutAndAlignment) {
  // Some of the sums: in a column the second item starts at 10 + 3 = 13, and a centred item 20
  // wide starts at (100 - 20) / 2 = 40. On a line of height 18 an item 10 high is centred at (18 -
  // 10) / 2 = 4. With wrapping, the second item would run from 68 to 128, past 100, so it starts a
  // new line at y 13; the third then ends at 98 and stays on that line. Items already placed do
  // not move when a taller one joins the line.
  const PlacementCase cases[] = {
      {.name = "top-down, left",
       .layout = Layout::top_down(Align::min),
       .sizes = {{20, 10}, {30, 5}},
       .expected = {{{0, 0}, {20, 10}}, {{0, 13}, {30, 18}}}},
      {.name = "top-down, centre",
       .layout = Layout::top_down(Align::center),
       .sizes = {{20, 10}},
       .expected = {{{40, 0}, {60, 10}}}},
      {.name = "top-down, right",
       .layout = Layout::top_down(Align::max),
       .sizes = {{20, 10}, {30, 5}},
       .expected = {{{80, 0}, {100, 10}}, {{70, 13}, {100, 18}}}},
      {.name = "top-down, cross justified",
       .layout = Layout::top_down(Align::min).with_cross_justify(true),
       .sizes = {{20, 10}},
       .expected = {{{0, 0}, {100, 10}}}},
      {.name = "top-down, main justified: the item takes the rest",
       .layout = Layout::top_down(Align::min).with_main_justify(true),
       .sizes = {{20, 10}},
       .expected = {{{0, 0}, {20, 50}}}},
      {.name = "bottom-up, left",
       .layout = Layout::bottom_up(Align::min),
       .sizes = {{20, 10}, {30, 5}},
       .expected = {{{0, 40}, {20, 50}}, {{0, 32}, {30, 37}}}},
      {.name = "bottom-up, right",
       .layout = Layout::bottom_up(Align::max),
       .sizes = {{20, 10}},
       .expected = {{{80, 40}, {100, 50}}}},
      {.name = "left-to-right, centred on a line of the interactive height",
       .layout = Layout::left_to_right(Align::center),
       .initial_line_height = 18,
       .sizes = {{20, 10}, {30, 18}},
       .expected = {{{0, 4}, {20, 14}}, {{28, 0}, {58, 18}}}},
      {.name = "left-to-right, top",
       .layout = Layout::left_to_right(Align::min),
       .initial_line_height = 18,
       .sizes = {{20, 10}},
       .expected = {{{0, 0}, {20, 10}}}},
      {.name = "left-to-right, bottom",
       .layout = Layout::left_to_right(Align::max),
       .initial_line_height = 18,
       .sizes = {{20, 10}},
       .expected = {{{0, 8}, {20, 18}}}},
      {.name = "right-to-left: the first item rightmost, the line grows down",
       .layout = Layout::right_to_left(Align::center),
       .sizes = {{20, 10}, {30, 20}},
       .expected = {{{80, 0}, {100, 10}}, {{42, 0}, {72, 20}}}},
      {.name = "right-to-left standing on the bottom edge: the line grows up",
       .layout = Layout::right_to_left(Align::center),
       .anchor = LineAnchor::bottom,
       .sizes = {{20, 10}, {30, 20}},
       .expected = {{{80, 40}, {100, 50}}, {{42, 30}, {72, 50}}}},
      {.name = "left-to-right with wrapping: a new line under the first",
       .layout = Layout::left_to_right(Align::min).with_main_wrap(true),
       .sizes = {{60, 10}, {60, 10}, {30, 4}},
       .expected = {{{0, 0}, {60, 10}}, {{0, 13}, {60, 23}}, {{68, 13}, {98, 17}}}},
      {.name = "left-to-right without wrapping runs past the edge",
       .layout = Layout::left_to_right(Align::min),
       .sizes = {{60, 10}, {60, 10}},
       .expected = {{{0, 0}, {60, 10}}, {{68, 0}, {128, 10}}}},
      {.name = "left-to-right, main justified: the item takes the rest of the row",
       .layout = Layout::left_to_right(Align::min).with_main_justify(true),
       .sizes = {{20, 10}},
       .expected = {{{0, 0}, {100, 10}}}},
      {.name = "left-to-right, cross justified: the item is as high as the line",
       .layout = Layout::left_to_right(Align::center).with_cross_justify(true),
       .initial_line_height = 18,
       .sizes = {{20, 10}},
       .expected = {{{0, 0}, {20, 18}}}},
  };
  for (const PlacementCase& c : cases) {
    // A new region for each case, because allocate moves the cursor and so every result depends on
    // the calls before it.
    Region region(area, c.layout, spacing, c.anchor, c.initial_line_height);
    // Fatal, since the loop below indexes expected by the positions in sizes.
    ASSERT_EQ(c.sizes.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      expect_rect(region.allocate(c.sizes[i]), c.expected[i], std::string(c.name) + " #" + std::to_string(i));
    }
  }
}

TEST(RegionTest, SpaceMovesTheCursorAndCountsAsUsed) {
  Region down(area, Layout::top_down(Align::min), spacing);
  down.allocate({20, 10});
  down.add_space(20);
  // The first item ends at 10 and the gap takes the cursor to 13; the space adds exactly 20 with
  // no further gap around it, so the next item starts at 33.
  expect_rect(down.allocate({10, 10}), {{0, 33}, {10, 43}}, "after space");
  expect_rect(down.min_rect(), {{0, 0}, {20, 43}}, "used");

  Region up(area, Layout::bottom_up(Align::max), spacing);
  up.add_space(5);
  // Space is taken from the bottom here: 50 - 5 = 45 is the lower edge of the item.
  expect_rect(up.allocate({10, 10}), {{90, 35}, {100, 45}}, "bottom-up after space");

  Region row(area, Layout::right_to_left(Align::center), spacing);
  row.allocate({10, 10});
  row.add_space(10);
  // The first item starts at 90, the gap leads to 82 and the space to 72, which becomes the right
  // edge of the next item.
  expect_rect(row.allocate({10, 10}), {{62, 0}, {72, 10}}, "right-to-left after space");
}

TEST(RegionTest, AvailableSpaceShrinksAsItemsArePlaced) {
  Region down(area, Layout::top_down(Align::min), spacing);
  EXPECT_EQ(down.available_size(), (Vec2{100, 50}));
  down.allocate({20, 10});
  // The gap after the item is already taken off: the rest starts at 10 + 3 = 13.
  expect_rect(down.available_rect(), {{0, 13}, {100, 50}}, "top-down");
  down.allocate({20, 40});  // past the bottom
  // The second item ends at 53, below the region. The height left is held at 0 instead of turning
  // negative.
  EXPECT_EQ(down.available_size(), (Vec2{100, 0}));

  Region up(area, Layout::bottom_up(Align::min), spacing);
  up.allocate({20, 10});
  // Bottom-up eats the space from below: 50 - 10 - 3 = 37 is the new lower edge.
  expect_rect(up.available_rect(), {{0, 0}, {100, 37}}, "bottom-up");

  Region rtl(area, Layout::right_to_left(Align::center), spacing);
  rtl.allocate({20, 10});
  expect_rect(rtl.available_rect(), {{0, 0}, {72, 50}}, "right-to-left");
}

TEST(RegionTest, MinimumAndMaximumWidthAndMinimumHeight) {
  Region left(area, Layout::top_down(Align::min), spacing);
  left.allocate({20, 10});
  left.set_min_width(60);
  left.set_min_height(30);
  // Minimum sizes extend the used rectangle beyond the 20 by 10 item without placing anything.
  expect_rect(left.min_rect(), {{0, 0}, {60, 30}}, "left-aligned");
  left.set_max_width(40);
  // The maximum applies although 60 is already in use, so the limit can be narrower than min_rect.
  EXPECT_EQ(left.max_rect().max.x, 40.0f);
  EXPECT_EQ(left.available_size().x, 40.0f);
  left.set_max_width(80);  // never widens
  EXPECT_EQ(left.max_rect().max.x, 40.0f);

  Region right(area, Layout::top_down(Align::max), spacing);
  right.set_min_width(60);
  // With right alignment the used width grows leftwards from 100, to 40. The height stays 0: a
  // minimum width claims no height.
  expect_rect(right.min_rect(), {{40, 0}, {100, 0}}, "right-aligned");
  right.set_max_width(50);
  // The right edge is the fixed one here, so a limit of 50 moves the left edge to 100 - 50.
  EXPECT_EQ(right.max_rect().min.x, 50.0f);

  Region up(area, Layout::bottom_up(Align::min), spacing);
  up.set_min_height(30);
  // The minimum height grows up from the bottom edge, 50 - 30 = 20, and leaves the width at 0.
  expect_rect(up.min_rect(), {{0, 20}, {0, 50}}, "bottom-up minimum height");
}

TEST(RegionTest, ChildRegionsAdvanceTheCursorAndGrowTheLine) {
  Region down(area, Layout::top_down(Align::min), spacing);
  // Reports space that a child has filled, without allocate: the cursor moves past its rectangle
  // plus the gap, 20 + 3 = 23.
  down.advance_after_child({{0, 0}, {50, 20}});
  expect_rect(down.allocate({10, 10}), {{0, 23}, {10, 33}}, "after child");

  Region row(area, Layout::left_to_right(Align::center), spacing, LineAnchor::top, 18);
  // The child is 40 high, so the line grows from 18 to 40. The next item starts at 30 + 8 = 38 and
  // is centred at (40 - 10) / 2 = 15.
  row.advance_after_child({{0, 0}, {30, 40}});
  // The line now spans the child's height: the next item is centred on it.
  expect_rect(row.allocate({10, 10}), {{38, 15}, {48, 25}}, "after tall child");
}

} // namespace
} // namespace gui
