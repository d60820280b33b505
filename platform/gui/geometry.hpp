// Points, vectors and rectangles in logical points (y grows downwards), shared by the toolkit
// and the painter. Plain values with the arithmetic layout and tessellation need; no state.
#pragma once
#include <algorithm>
#include <limits>

namespace gui {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;

  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2 operator-(Vec2 a) { return {-a.x, -a.y}; }
  friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
  friend constexpr Vec2 operator*(float s, Vec2 a) { return {a.x * s, a.y * s}; }
  friend constexpr Vec2 operator/(Vec2 a, float s) { return {a.x / s, a.y / s}; }
  constexpr Vec2& operator+=(Vec2 b) { x += b.x; y += b.y; return *this; }
  friend constexpr bool operator==(Vec2, Vec2) = default;

  static constexpr Vec2 splat(float v) { return {v, v}; }
  [[nodiscard]] constexpr float min_elem() const { return std::min(x, y); }
  [[nodiscard]] constexpr float max_elem() const { return std::max(x, y); }
};

struct Pos2 {
  float x = 0.0f;
  float y = 0.0f;

  friend constexpr Pos2 operator+(Pos2 p, Vec2 v) { return {p.x + v.x, p.y + v.y}; }
  friend constexpr Pos2 operator-(Pos2 p, Vec2 v) { return {p.x - v.x, p.y - v.y}; }
  friend constexpr Vec2 operator-(Pos2 a, Pos2 b) { return {a.x - b.x, a.y - b.y}; }
  constexpr Pos2& operator+=(Vec2 v) { x += v.x; y += v.y; return *this; }
  friend constexpr bool operator==(Pos2, Pos2) = default;

  [[nodiscard]] constexpr Vec2 to_vec2() const { return {x, y}; }
};

// An axis-aligned rectangle from `min` (top left) to `max` (bottom right). A rectangle whose
// max is below its min on either axis is empty (it contains nothing).
struct Rect {
  Pos2 min;
  Pos2 max;

  friend constexpr bool operator==(Rect, Rect) = default;

  static constexpr Rect from_min_size(Pos2 min, Vec2 size) { return {min, min + size}; }
  static constexpr Rect from_center_size(Pos2 center, Vec2 size) {
    return {center - size * 0.5f, center + size * 0.5f};
  }
  // Contains every point; the clip rectangle of an unclipped layer.
  static constexpr Rect everything() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{-inf, -inf}, {inf, inf}};
  }
  // Contains nothing; the neutral start of a union.
  static constexpr Rect nothing() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{inf, inf}, {-inf, -inf}};
  }

  [[nodiscard]] constexpr float width() const { return max.x - min.x; }
  [[nodiscard]] constexpr float height() const { return max.y - min.y; }
  [[nodiscard]] constexpr Vec2 size() const { return max - min; }
  [[nodiscard]] constexpr Pos2 center() const {
    return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
  }
  [[nodiscard]] constexpr Pos2 left_top() const { return min; }
  [[nodiscard]] constexpr Pos2 right_top() const { return {max.x, min.y}; }
  [[nodiscard]] constexpr Pos2 left_bottom() const { return {min.x, max.y}; }
  [[nodiscard]] constexpr Pos2 right_bottom() const { return max; }
  [[nodiscard]] constexpr bool is_positive() const { return min.x < max.x && min.y < max.y; }
  [[nodiscard]] constexpr bool contains(Pos2 p) const {
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
  }
  [[nodiscard]] constexpr Rect intersect(Rect o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
            {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  [[nodiscard]] constexpr Rect union_with(Rect o) const {
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)},
            {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
  }
  [[nodiscard]] constexpr Rect expand(float by) const {
    return {min - Vec2::splat(by), max + Vec2::splat(by)};
  }
  [[nodiscard]] constexpr Rect shrink(float by) const { return expand(-by); }
  [[nodiscard]] constexpr Rect translate(Vec2 by) const { return {min + by, max + by}; }
};

} // namespace gui
