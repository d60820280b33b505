// The painter's shapes: what widgets and applications paint, in points, before tessellation.
// A layer's shapes keep their polyline points in one shared list so that a steady page reuses
// its memory from frame to frame.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/gui/frame_types.hpp"
#include "platform/gui/text_layout.hpp"

namespace gui {

struct Stroke {
  float width = 0.0f;
  Color32 color;

  [[nodiscard]] bool is_empty() const { return width <= 0.0f || color == Color32::transparent(); }
  friend bool operator==(Stroke, Stroke) = default;
};

struct CornerRadius {
  float nw = 0.0f;
  float ne = 0.0f;
  float sw = 0.0f;
  float se = 0.0f;

  static constexpr CornerRadius same(float r) { return {r, r, r, r}; }
  friend bool operator==(CornerRadius, CornerRadius) = default;
};

// Where a rectangle's stroke lies: inside the rectangle (its outer edge on the rectangle's
// edge), centred on the edge, or outside.
enum class StrokeKind : std::uint8_t { inside, middle, outside };

struct RectTexture {
  TextureId id;
  Rect uv{{0.0f, 0.0f}, {1.0f, 1.0f}};
};

struct RectShape {
  Rect rect;
  CornerRadius corner_radius;
  Color32 fill;
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::inside;
  float blur_width = 0.0f;               // soft edge this wide (shadows)
  std::optional<RectTexture> texture;    // fill tints this texture (images)
};

struct CircleShape {
  Pos2 center;
  float radius = 0.0f;
  Color32 fill;
  Stroke stroke;
};

// A polyline over `point_count` points of its layer's point list from `first_point`.
struct PathShape {
  std::uint32_t first_point = 0;
  std::uint32_t point_count = 0;
  bool closed = false;
  Color32 fill;  // closed convex paths only
  Stroke stroke;
};

struct TextShape {
  Pos2 pos;  // the galley's top left
  GalleyPtr galley;
  Color32 fallback_color = Color32::white();  // for text laid out without a colour
};

struct CallbackShape {
  Rect rect;
  std::shared_ptr<const std::any> payload;
};

// A reserved place that paints nothing until it is replaced (a frame's background).
struct NoopShape {};

using Shape = std::variant<NoopShape, RectShape, CircleShape, PathShape, TextShape, CallbackShape>;

struct ClippedShape {
  Rect clip_rect;
  Shape shape;
};

struct ShapeList {
  std::vector<ClippedShape> shapes;
  std::vector<Pos2> points;

  void clear() {
    shapes.clear();
    points.clear();
  }
};

// Bounding rectangle of a shape, for culling; `points` is its layer's point list.
[[nodiscard]] Rect shape_bounds(const Shape& shape, const std::vector<Pos2>& points);

} // namespace gui
