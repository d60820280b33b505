/*
 * Places items one after another inside a rectangle by moving a cursor along the main direction
 * and recording the area used. The constructor puts the cursor on the start edge; allocate turns a
 * size into a rectangle, moves the cursor past it and the spacing, and extends m_min_rect.
 * Horizontal regions also keep a current line, which allocate grows away from its anchored edge. A
 * child region's used area comes back through advance_after_child.
 */
#include "platform/gui/layout.hpp"

#include <algorithm>

namespace gui {
namespace {

// Returns the low edge of a span of `size` within lo..hi: centring 40 in 0..100 gives 30. Size 0
// gives the aligned point itself, as the constructor needs.
float align_in(Align align, float lo, float hi, float size) {
  switch (align) {
    case Align::min: return lo;
    case Align::center: return (lo + hi) * 0.5f - size * 0.5f;
    case Align::max: return hi - size;
  }
  return lo;
}

} // namespace

Region::Region(Rect max_rect, Layout layout, Vec2 item_spacing, LineAnchor anchor,
               float initial_line_height)
    : m_max_rect(max_rect), m_layout(layout), m_spacing(item_spacing), m_anchor(anchor),
      m_initial_line_height(std::max(0.0f, initial_line_height)) {
  Pos2 start;
  if (m_layout.is_vertical()) {
    m_cursor = m_layout.main_dir == Direction::top_down ? max_rect.min.y : max_rect.max.y;
    start = {align_in(m_layout.cross_align, max_rect.min.x, max_rect.max.x, 0.0f), m_cursor};
  } else {
    m_cursor = m_layout.main_dir == Direction::left_to_right ? max_rect.min.x : max_rect.max.x;
    if (m_anchor == LineAnchor::top) {
      m_line_min = max_rect.min.y;
      m_line_max = m_line_min + m_initial_line_height;
    } else {
      m_line_max = max_rect.max.y;
      m_line_min = m_line_max - m_initial_line_height;
    }
    start = {m_cursor, m_anchor == LineAnchor::top ? max_rect.min.y : max_rect.max.y};
  }
  // The used area starts as a point on the start edge and grows from there; the initial line
  // height is not counted as used.
  m_min_rect = {start, start};
}

Rect Region::available_rect() const {
  Rect r = m_max_rect;
  switch (m_layout.main_dir) {
    case Direction::top_down: r.min.y = m_cursor; break;
    case Direction::bottom_up: r.max.y = m_cursor; break;
    case Direction::left_to_right: r.min.x = m_cursor; break;
    case Direction::right_to_left: r.max.x = m_cursor; break;
  }
  if (m_layout.is_horizontal()) {
    if (m_anchor == LineAnchor::top) r.min.y = m_line_min;
    else r.max.y = m_line_max;
  }
  return r;
}

Vec2 Region::available_size() const {
  // The cursor already includes the spacing after the last item, so it can lie past the far edge;
  // the inverted size becomes zero.
  const Vec2 size = available_rect().size();
  return {std::max(0.0f, size.x), std::max(0.0f, size.y)};
}

void Region::new_line() {
  if (m_anchor == LineAnchor::top) {
    m_line_min = m_line_max + m_spacing.y;
    m_line_max = m_line_min + m_initial_line_height;
  } else {
    m_line_max = m_line_min - m_spacing.y;
    m_line_min = m_line_max - m_initial_line_height;
  }
  m_cursor = m_layout.main_dir == Direction::left_to_right ? m_max_rect.min.x : m_max_rect.max.x;
}

Rect Region::allocate(Vec2 size) {
  Rect item;
  if (m_layout.is_vertical()) {
    const bool down = m_layout.main_dir == Direction::top_down;
    const float room = std::max(0.0f, available_size().y);
    // A justified item takes all the room left: going down from cursor 30 in a region ending at
    // 100, a 20 high item gets 70.
    const float slot = m_layout.main_justify ? std::max(size.y, room) : size.y;
    const float slot_top = down ? m_cursor : m_cursor - slot;
    const float height = m_layout.main_justify ? slot : size.y;
    const float width = m_layout.cross_justify ? m_max_rect.width() : size.x;
    item.min.x = align_in(m_layout.cross_align, m_max_rect.min.x, m_max_rect.max.x, width);
    item.min.y = align_in(m_layout.main_align, slot_top, slot_top + slot, height);
    item.max = item.min + Vec2{width, height};
    m_cursor = down ? slot_top + slot + m_spacing.y : slot_top - m_spacing.y;
  } else {
    const bool rightwards = m_layout.main_dir == Direction::left_to_right;
    const float start = rightwards ? m_max_rect.min.x : m_max_rect.max.x;
    // An item wider than the whole region stays on a fresh line instead of leaving an empty one.
    // The exact comparison works because new_line returns the cursor to this same edge. Wrapping
    // comes first because the room below depends on the cursor.
    if (m_layout.main_wrap && m_cursor != start && size.x > available_size().x) new_line();
    const float room = std::max(0.0f, available_size().x);
    const float slot = m_layout.main_justify ? std::max(size.x, room) : size.x;
    const float slot_left = rightwards ? m_cursor : m_cursor - slot;
    // The line must grow before the item is aligned across it. Items already on the line keep
    // their place, so a taller late item does not recentre them.
    if (line_height() < size.y) {
      if (m_anchor == LineAnchor::top) m_line_max = m_line_min + size.y;
      else m_line_min = m_line_max - size.y;
    }
    const float width = m_layout.main_justify ? slot : size.x;
    const float height = m_layout.cross_justify ? line_height() : size.y;
    item.min.x = align_in(m_layout.main_align, slot_left, slot_left + slot, width);
    item.min.y = align_in(m_layout.cross_align, m_line_min, m_line_max, height);
    item.max = item.min + Vec2{width, height};
    m_cursor = rightwards ? slot_left + slot + m_spacing.x : slot_left - m_spacing.x;
  }
  expand_to_include(item);
  return item;
}

void Region::advance_after_child(Rect used) {
  switch (m_layout.main_dir) {
    case Direction::top_down: m_cursor = used.max.y + m_spacing.y; break;
    case Direction::bottom_up: m_cursor = used.min.y - m_spacing.y; break;
    case Direction::left_to_right: m_cursor = used.max.x + m_spacing.x; break;
    case Direction::right_to_left: m_cursor = used.min.x - m_spacing.x; break;
  }
  // A child may reach beyond the line on either side, so both edges can move here, unlike in
  // allocate.
  if (m_layout.is_horizontal()) {
    m_line_min = std::min(m_line_min, used.min.y);
    m_line_max = std::max(m_line_max, used.max.y);
  }
  expand_to_include(used);
}

// Adds no item spacing, and counts everything up to the new cursor as used. A negative amount
// moves the cursor back without shrinking m_min_rect.
void Region::add_space(float amount) {
  switch (m_layout.main_dir) {
    case Direction::top_down:
      m_cursor += amount;
      m_min_rect.max.y = std::max(m_min_rect.max.y, m_cursor);
      break;
    case Direction::bottom_up:
      m_cursor -= amount;
      m_min_rect.min.y = std::min(m_min_rect.min.y, m_cursor);
      break;
    case Direction::left_to_right:
      m_cursor += amount;
      m_min_rect.max.x = std::max(m_min_rect.max.x, m_cursor);
      break;
    case Direction::right_to_left:
      m_cursor -= amount;
      m_min_rect.min.x = std::min(m_min_rect.min.x, m_cursor);
      break;
  }
}

void Region::set_min_width(float width) {
  if (!(width > 0.0f)) return;
  const float left = align_in(m_layout.horizontal_align(), m_max_rect.min.x, m_max_rect.max.x, width);
  m_min_rect.min.x = std::min(m_min_rect.min.x, left);
  m_min_rect.max.x = std::max(m_min_rect.max.x, left + width);
}

void Region::set_min_height(float height) {
  if (!(height > 0.0f)) return;
  const bool from_top = m_layout.is_vertical() ? m_layout.main_dir == Direction::top_down
                                               : m_anchor == LineAnchor::top;
  const float top = from_top ? m_max_rect.min.y : m_max_rect.max.y - height;
  m_min_rect.min.y = std::min(m_min_rect.min.y, top);
  m_min_rect.max.y = std::max(m_min_rect.max.y, top + height);
}

void Region::set_max_width(float width) {
  // Only narrows: NaN, negative and wider values change nothing.
  if (!(width >= 0.0f) || width >= m_max_rect.width()) return;
  // A row keeps the edge it starts from, so its cursor and the wrap test in allocate stay valid.
  // Only vertical layouts can centre: 0..200 narrowed to 100 becomes 50..150.
  switch (m_layout.horizontal_align()) {
    case Align::min: m_max_rect.max.x = m_max_rect.min.x + width; break;
    case Align::max: m_max_rect.min.x = m_max_rect.max.x - width; break;
    case Align::center: {
      const float centre = m_max_rect.center().x;
      m_max_rect.min.x = centre - width * 0.5f;
      m_max_rect.max.x = centre + width * 0.5f;
      break;
    }
  }
}

void Region::expand_to_include(Rect rect) { m_min_rect = m_min_rect.union_with(rect); }

} // namespace gui
