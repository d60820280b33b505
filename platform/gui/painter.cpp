/*
 * Records drawing calls as shapes in a layer's list and computes the bounds used to cull them. The
 * drawing helpers build a shape and pass it to add, which stores it with the painter's clip
 * rectangle. Polylines and polygons first copy their points into the layer's shared list and keep
 * only an index range, so shape_bounds needs that same list.
 */
#include "platform/gui/painter.hpp"

#include <algorithm>

namespace gui {

Rect shape_bounds(const Shape& shape, const std::vector<Pos2>& points) {
  struct Visitor {
    const std::vector<Pos2>& points;
    Rect operator()(const NoopShape&) const { return Rect::nothing(); }
    Rect operator()(const RectShape& s) const {
      // Half the blur lies outside the edge, and an inside stroke adds nothing. With blur 4 and an
      // outside stroke of 2, each side grows by 2 + 2 + 1 = 5.
      float grow = s.blur_width * 0.5f;
      if (s.stroke_kind == StrokeKind::middle) grow += s.stroke.width * 0.5f;
      if (s.stroke_kind == StrokeKind::outside) grow += s.stroke.width;
      return s.rect.expand(grow + 1.0f);
    }
    Rect operator()(const CircleShape& s) const {
      // This is a full width, so each side gets half the stroke plus 1: radius 10 and stroke 2
      // give 24.
      return Rect::from_center_size(s.center, Vec2::splat(2.0f * s.radius + s.stroke.width + 2.0f));
    }
    Rect operator()(const PathShape& s) const {
      Rect r = Rect::nothing();
      for (std::uint32_t i = 0; i < s.point_count; ++i) {
        const Pos2 p = points[s.first_point + i];
        r = r.union_with({p, p});
      }
      return r.expand(s.stroke.width * 0.5f + 1.0f);
    }
    Rect operator()(const TextShape& s) const {
      if (!s.galley) return Rect::nothing();
      // Diacritics may reach above a row and descenders below it.
      const float slack = s.galley->job.format.font_id.size * 0.5f + 1.0f;
      return s.galley->rect().translate(s.pos.to_vec2()).expand(slack);
    }
    Rect operator()(const CallbackShape& s) const { return s.rect; }
  };
  return std::visit(Visitor{points}, shape);
}

ShapeIndex Painter::add(Shape shape) {
  m_layer->shapes.push_back({m_clip_rect, std::move(shape)});
  // The index is a position in this layer's list, so it holds until the list is cleared.
  return {m_layer->shapes.size() - 1};
}

void Painter::set(ShapeIndex index, Shape shape) {
  // The replacement keeps the original's paint order and clip rectangle, even when this painter's
  // clip differs. An index past the end is ignored.
  if (index.value < m_layer->shapes.size()) m_layer->shapes[index.value].shape = std::move(shape);
}

// Returns an index rather than a pointer because later additions may reallocate the list. `points`
// must not view the layer's own list, since the insertion would then read from the vector it is
// growing.
std::uint32_t Painter::add_points(std::span<const Pos2> points) {
  const auto first = static_cast<std::uint32_t>(m_layer->points.size());
  m_layer->points.insert(m_layer->points.end(), points.begin(), points.end());
  return first;
}

void Painter::rect_filled(Rect rect, CornerRadius radius, Color32 fill) {
  add(RectShape{.rect = rect, .corner_radius = radius, .fill = fill});
}

void Painter::rect(Rect rect, CornerRadius radius, Color32 fill, Stroke stroke, StrokeKind kind) {
  add(RectShape{.rect = rect, .corner_radius = radius, .fill = fill, .stroke = stroke,
                .stroke_kind = kind});
}

void Painter::circle_filled(Pos2 center, float radius, Color32 fill) {
  add(CircleShape{.center = center, .radius = radius, .fill = fill, .stroke = {}});
}

void Painter::circle(Pos2 center, float radius, Color32 fill, Stroke stroke) {
  add(CircleShape{.center = center, .radius = radius, .fill = fill, .stroke = stroke});
}

void Painter::line(std::span<const Pos2> points, Stroke stroke) {
  // Returning before add_points keeps points that no shape uses out of the layer.
  if (points.size() < 2) return;
  const std::uint32_t first = add_points(points);
  add(PathShape{.first_point = first, .point_count = static_cast<std::uint32_t>(points.size()),
                .closed = false, .fill = {}, .stroke = stroke});
}

void Painter::polygon(std::span<const Pos2> points, Color32 fill, Stroke stroke) {
  if (points.size() < 3) return;
  const std::uint32_t first = add_points(points);
  add(PathShape{.first_point = first, .point_count = static_cast<std::uint32_t>(points.size()),
                .closed = true, .fill = fill, .stroke = stroke});
}

void Painter::galley(Pos2 pos, GalleyPtr galley, Color32 fallback_color) {
  if (!galley) return;
  add(TextShape{.pos = pos, .galley = std::move(galley), .fallback_color = fallback_color});
}

void Painter::image(TextureId texture, Rect rect, Rect uv, Color32 tint) {
  add(RectShape{.rect = rect, .corner_radius = {}, .fill = tint, .stroke = {},
                .stroke_kind = StrokeKind::inside, .blur_width = 0.0f,
                .texture = RectTexture{texture, uv}});
}

} // namespace gui
