// A painter adds shapes to one layer under one clip rectangle. Cheap to copy; it points into
// the context's layer, so it is valid for the frame it was made in.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <span>

#include "platform/gui/shapes.hpp"

namespace gui {

struct ShapeIndex {
  std::size_t value = 0;
};

class Painter {
 public:
  Painter(ShapeList& layer, Rect clip_rect) : m_layer(&layer), m_clip_rect(clip_rect) {}

  [[nodiscard]] Rect clip_rect() const { return m_clip_rect; }
  [[nodiscard]] Painter with_clip_rect(Rect clip) const {
    return Painter(*m_layer, m_clip_rect.intersect(clip));
  }

  ShapeIndex add(Shape shape);
  // Replaces a shape added earlier in this frame (a background painted after its contents).
  void set(ShapeIndex index, Shape shape);

  void rect_filled(Rect rect, CornerRadius radius, Color32 fill);
  // Fill and a stroke; `kind` says where the stroke lies relative to the edge.
  void rect(Rect rect, CornerRadius radius, Color32 fill, Stroke stroke,
            StrokeKind kind = StrokeKind::inside);
  void circle_filled(Pos2 center, float radius, Color32 fill);
  void circle(Pos2 center, float radius, Color32 fill, Stroke stroke);
  // An open polyline.
  void line(std::span<const Pos2> points, Stroke stroke);
  void line(std::initializer_list<Pos2> points, Stroke stroke) {
    line(std::span<const Pos2>(points.begin(), points.size()), stroke);
  }
  void line_segment(Pos2 a, Pos2 b, Stroke stroke) { line({a, b}, stroke); }
  // A closed polygon, filled (convex only) and stroked.
  void polygon(std::span<const Pos2> points, Color32 fill, Stroke stroke);
  // Laid-out text with its top left at `pos`.
  void galley(Pos2 pos, GalleyPtr galley, Color32 fallback_color = Color32::white());
  // A textured rectangle: `uv` of the texture, multiplied by `tint`.
  void image(TextureId texture, Rect rect, Rect uv, Color32 tint);

 private:
  std::uint32_t add_points(std::span<const Pos2> points);

  ShapeList* m_layer;
  Rect m_clip_rect;
};

} // namespace gui
