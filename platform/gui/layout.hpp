// Layouts and the placement arithmetic of one region: where the next item goes for a layout
// direction (top-down, bottom-up, left-to-right, right-to-left), its main and cross alignment,
// wrapping and justification, and how much of the region items have used so far.
//
// Items follow one another from the start side of the main direction, the standard spacing
// between them; the main alignment places an item inside its slot, which only a justified
// layout makes larger than the item. Horizontal regions lay items on a line whose height grows
// with the tallest item; the line hangs from the region's top edge, or stands on its bottom
// edge when the region lives in a bottom-up layout (so rows at the bottom of a page grow up).
#pragma once
#include <cstdint>

#include "platform/gui/geometry.hpp"

namespace gui {

enum class Direction : std::uint8_t { left_to_right, right_to_left, top_down, bottom_up };
enum class Align : std::uint8_t { min, center, max };  // left or top, centre, right or bottom

struct Layout {
  Direction main_dir = Direction::top_down;
  bool main_wrap = false;
  Align main_align = Align::center;
  bool main_justify = false;
  Align cross_align = Align::min;
  bool cross_justify = false;

  static constexpr Layout top_down(Align cross) { return {.main_dir = Direction::top_down, .cross_align = cross}; }
  static constexpr Layout bottom_up(Align cross) { return {.main_dir = Direction::bottom_up, .cross_align = cross}; }
  static constexpr Layout left_to_right(Align cross) { return {.main_dir = Direction::left_to_right, .cross_align = cross}; }
  static constexpr Layout right_to_left(Align cross) { return {.main_dir = Direction::right_to_left, .cross_align = cross}; }
  [[nodiscard]] constexpr Layout with_main_align(Align a) const { Layout l = *this; l.main_align = a; return l; }
  [[nodiscard]] constexpr Layout with_main_wrap(bool w) const { Layout l = *this; l.main_wrap = w; return l; }
  [[nodiscard]] constexpr Layout with_main_justify(bool j) const { Layout l = *this; l.main_justify = j; return l; }
  [[nodiscard]] constexpr Layout with_cross_justify(bool j) const { Layout l = *this; l.cross_justify = j; return l; }

  [[nodiscard]] constexpr bool is_horizontal() const {
    return main_dir == Direction::left_to_right || main_dir == Direction::right_to_left;
  }
  [[nodiscard]] constexpr bool is_vertical() const { return !is_horizontal(); }
  // Alignment along x: the cross alignment of a vertical layout, the start side of a row.
  [[nodiscard]] constexpr Align horizontal_align() const {
    if (is_vertical()) return cross_align;
    return main_dir == Direction::left_to_right ? Align::min : Align::max;
  }
  friend constexpr bool operator==(Layout, Layout) = default;
};

enum class LineAnchor : std::uint8_t { top, bottom };

class Region {
 public:
  // `initial_line_height` is the least height of a horizontal region's lines.
  Region(Rect max_rect, Layout layout, Vec2 item_spacing, LineAnchor anchor = LineAnchor::top,
         float initial_line_height = 0.0f);

  [[nodiscard]] const Layout& layout() const { return m_layout; }
  [[nodiscard]] Rect max_rect() const { return m_max_rect; }
  // What items and child regions have used so far.
  [[nodiscard]] Rect min_rect() const { return m_min_rect; }
  [[nodiscard]] LineAnchor line_anchor() const { return m_anchor; }
  // The space left for the next item or child region (may be empty or inverted when full).
  [[nodiscard]] Rect available_rect() const;
  [[nodiscard]] Vec2 available_size() const;

  // Places an item of `size` and returns its rectangle.
  Rect allocate(Vec2 size);
  // A child region placed at the cursor used `used`: move past it.
  void advance_after_child(Rect used);
  // Empty room along the main direction.
  void add_space(float amount);
  // Extends what the region uses to at least this width or height (aligned like its items).
  void set_min_width(float width);
  void set_min_height(float height);
  // Narrows the region to at most this width (keeping its aligned side).
  void set_max_width(float width);
  void expand_to_include(Rect rect);

 private:
  void new_line();
  [[nodiscard]] float line_height() const { return m_line_max - m_line_min; }

  Rect m_max_rect;
  Layout m_layout;
  Vec2 m_spacing;
  LineAnchor m_anchor;
  float m_initial_line_height;
  float m_cursor = 0.0f;  // y of the next item (vertical), x (horizontal)
  float m_line_min = 0.0f;
  float m_line_max = 0.0f;
  Rect m_min_rect;
};

} // namespace gui
