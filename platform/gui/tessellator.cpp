// Sections: mesh selection and recycling; paths (rounded rectangles, circles, normals);
// filling and stroking with feathered edges; shapes; text.
#include "platform/gui/tessellator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gui {
namespace {

// Scales all four channels, alpha included, so a premultiplied colour keeps its hue while it
// fades. Adding 0.5 before the cast rounds to the nearest value: 255 at factor 0.5 gives 127.5 +
// 0.5 = 128. The clamp keeps the product within a byte.
Color32 scale_color(Color32 c, float factor) {
  factor = std::clamp(factor, 0.0f, 1.0f);
  auto mul = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(static_cast<float>(v) * factor + 0.5f);
  };
  return {mul(c.r), mul(c.g), mul(c.b), mul(c.a)};
}

float length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Segments for a full circle of `radius_px` so the polygon stays within 0.2 px of the circle.
int circle_segments(float radius_px) {
  constexpr float tolerance = 0.2f;
  // A radius at or below the tolerance, zero and negative ones included, would take acos out of
  // its useful range or divide by zero, so it gets the least count at once.
  if (radius_px <= tolerance) return 8;
  // A chord spanning the angle `step` strays from the arc by r * (1 - cos(step / 2)); this solves
  // that for the tolerance. Radius 10 px gives step 0.40, and 6.28 / 0.40 rounds up to 16
  // segments.
  const float step = 2.0f * std::acos(1.0f - tolerance / radius_px);
  const float n = std::ceil(2.0f * std::numbers::pi_v<float> / step);
  // The clamp comes before the cast because a huge radius rounds `step` to zero and makes `n`
  // infinite, which must not be converted to int.
  return static_cast<int>(std::clamp(n, 8.0f, 512.0f));
}

} // namespace

// ---- Meshes -----------------------------------------------------------------------------------

void Tessellator::recycle(std::vector<ClippedPrimitive>& primitives) {
  for (auto& primitive : primitives) {
    // Paint callbacks own no mesh, so they are simply dropped by the final clear.
    if (auto* mesh = std::get_if<Mesh>(&primitive.primitive)) {
      mesh->clear();
      m_spare.push_back(std::move(*mesh));
    }
  }
  primitives.clear();
}

// Looks only at the last primitive: joining an earlier one would paint the new shape beneath
// whatever came between. The reference points into `out`, so it holds only until the next push;
// callers fill the mesh at once. As `out` is appended to, a layer may go on in the mesh the
// previous layer ended with.
Mesh& Tessellator::mesh_for(Rect clip, TextureId texture, std::vector<ClippedPrimitive>& out) {
  if (!out.empty() && out.back().clip_rect == clip) {
    if (auto* mesh = std::get_if<Mesh>(&out.back().primitive); mesh && mesh->texture_id == texture) {
      return *mesh;
    }
  }
  Mesh mesh;
  if (!m_spare.empty()) {
    mesh = std::move(m_spare.back());
    m_spare.pop_back();
  }
  // Set for recycled and fresh meshes alike, as a spare may have served another texture.
  mesh.texture_id = texture;
  out.push_back({clip, std::move(mesh)});
  return std::get<Mesh>(out.back().primitive);
}

// Turns the white pixel's atlas position into the 0 to 1 range of texture coordinates. It depends
// on the current atlas size, so it is worked out anew for each fill or stroke; neither size may be
// zero.
Pos2 Tessellator::white_uv() const {
  return {m_options.white_pixel.x / static_cast<float>(m_options.atlas_size[0]),
          m_options.white_pixel.y / static_cast<float>(m_options.atlas_size[1])};
}

void Tessellator::tessellate(const ShapeList& layer, const TessellationOptions& options,
                             std::vector<ClippedPrimitive>& out) {
  // Kept as members because the path and text helpers read the scale and atlas size from here;
  // both must be set before any shape is handled.
  m_options = options;
  // One physical pixel in points: 0.5 at two pixels per point. Zero turns the feathered branches
  // off.
  m_feather = options.anti_alias ? 1.0f / options.pixels_per_point : 0.0f;
  for (const ClippedShape& clipped : layer.shapes) {
    // The output carries this narrowed rectangle, so two shapes whose clips differ only beyond the
    // screen can still share a mesh.
    const Rect clip = clipped.clip_rect.intersect(options.screen_rect);
    if (!clip.is_positive()) continue;
    const Rect bounds = shape_bounds(clipped.shape, layer.points);
    // Culling happens before mesh_for, so a shape out of view neither opens a mesh nor splits a
    // run of shapes that could share one.
    if (!bounds.intersect(clip).is_positive()) continue;

    if (const auto* callback = std::get_if<CallbackShape>(&clipped.shape)) {
      // A callback is a primitive of its own. Shapes after it start a new mesh, since mesh_for
      // finds no mesh at the end, and so the painting order holds.
      out.push_back({clip, PaintCallback{callback->rect, callback->payload}});
    } else if (const auto* rect = std::get_if<RectShape>(&clipped.shape)) {
      if (rect->texture) {
        add_textured_rect(*rect, mesh_for(clip, rect->texture->id, out));
      } else {
        add_rect(*rect, mesh_for(clip, options.font_texture, out));
      }
    } else if (const auto* circle = std::get_if<CircleShape>(&clipped.shape)) {
      add_circle(*circle, mesh_for(clip, options.font_texture, out));
    } else if (const auto* path = std::get_if<PathShape>(&clipped.shape)) {
      add_path(*path, layer.points, mesh_for(clip, options.font_texture, out));
    } else if (const auto* text = std::get_if<TextShape>(&clipped.shape)) {
      add_text(*text, mesh_for(clip, options.font_texture, out));
    }
    // A shape that came to nothing (blank text, a zero-sized rectangle) leaves no empty mesh.
    if (auto* mesh = std::get_if<Mesh>(&out.back().primitive); mesh && mesh->indices.empty()) {
      // Only a mesh opened for this very shape can be empty here, since a shared one already holds
      // indices. It goes back to the spares with its memory.
      m_spare.push_back(std::move(*mesh));
      out.pop_back();
    }
  }
}

// ---- Paths ------------------------------------------------------------------------------------

void Tessellator::rounded_rect_path(Rect rect, CornerRadius radius) {
  // Builds the outline in `m_path`, replacing the last one; compute_normals must follow before a
  // fill or stroke. Each radius is cut to half the shorter side so that neighbouring arcs cannot
  // overlap: a 100 by 20 rectangle allows at most 10. The outer max keeps the upper bound of the
  // clamps below from falling under their lower bound of zero.
  m_path.clear();
  const float limit = std::max(0.0f, std::min(rect.width(), rect.height()) * 0.5f);
  auto corner = [&](Pos2 sharp, Pos2 center, float r, float start_angle) {
    if (r <= 0.0f) {
      m_path.push_back(sharp);
      return;
    }
    // A quarter of the full circle's count, rounded up and measured in physical pixels: 16
    // segments give 4, 17 give 5.
    const int n = std::max(1, (circle_segments(r * m_options.pixels_per_point) + 3) / 4);
    // Both ends of the arc are included. Where two arcs meet without a straight edge between them
    // the end points coincide, and compute_normals drops the double.
    for (int i = 0; i <= n; ++i) {
      const float a = start_angle + static_cast<float>(i) / static_cast<float>(n) *
                                        (std::numbers::pi_v<float> * 0.5f);
      m_path.push_back({center.x + r * std::cos(a), center.y + r * std::sin(a)});
    }
  };
  const float pi = std::numbers::pi_v<float>;
  const float nw = std::clamp(radius.nw, 0.0f, limit);
  const float ne = std::clamp(radius.ne, 0.0f, limit);
  const float se = std::clamp(radius.se, 0.0f, limit);
  const float sw = std::clamp(radius.sw, 0.0f, limit);
  // Clockwise on screen (y down): the outward normal of an edge (dx, dy) is (dy, -dx).
  corner(rect.left_top(), {rect.min.x + nw, rect.min.y + nw}, nw, pi);
  // With y down a growing angle turns clockwise, so each corner starts where the edge before it
  // arrives: 1.5 pi points up, 0 right, 0.5 pi down.
  corner(rect.right_top(), {rect.max.x - ne, rect.min.y + ne}, ne, 1.5f * pi);
  corner(rect.right_bottom(), {rect.max.x - se, rect.max.y - se}, se, 0.0f);
  corner(rect.left_bottom(), {rect.min.x + sw, rect.max.y - sw}, sw, 0.5f * pi);
}

void Tessellator::circle_path(Pos2 center, float radius) {
  m_path.clear();
  const int n = circle_segments(radius * m_options.pixels_per_point);
  // Stops short of `n`: the path is closed by its users, so the first point is not repeated.
  for (int i = 0; i < n; ++i) {
    const float a = static_cast<float>(i) / static_cast<float>(n) * 2.0f * std::numbers::pi_v<float>;
    m_path.push_back({center.x + radius * std::cos(a), center.y + radius * std::sin(a)});
  }
}

void Tessellator::compute_normals(bool closed) {
  // Points closer than a hundredth of a pixel add nothing but a zero-length edge.
  const float epsilon = 0.01f / m_options.pixels_per_point;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_path.size(); ++i) {
    // Compares with the last point kept, not the last one seen, so a run of tiny steps still
    // yields a point once they add up. The path is compacted in place, and its length may change
    // here; fills and strokes read the size afterwards.
    if (kept > 0 && length(m_path[i] - m_path[kept - 1]) < epsilon) continue;
    m_path[kept++] = m_path[i];
  }
  m_path.resize(kept);
  // A closed path that repeats its first point at the end would have a zero-length closing edge.
  if (closed && m_path.size() > 1 && length(m_path.front() - m_path.back()) < epsilon) {
    m_path.pop_back();
  }
  const std::size_t n = m_path.size();
  // One normal per point, at the same index. A lone point keeps a zero normal, and both fill and
  // stroke skip it.
  m_normals.assign(n, Vec2{});
  if (n < 2) return;
  auto edge_normal = [&](std::size_t a, std::size_t b) {
    const Vec2 d = m_path[b] - m_path[a];
    const float len = length(d);
    return len > 0.0f ? Vec2{d.y / len, -d.x / len} : Vec2{};
  };
  float sign = 1.0f;
  if (closed) {
    float area = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      const Pos2 a = m_path[i];
      const Pos2 b = m_path[(i + 1) % n];
      // Twice the signed area; only its sign is used. With y down it is positive for a clockwise
      // outline: the unit square from the origin going right, then down, sums to 2.
      area += a.x * b.y - b.x * a.y;
    }
    if (area < 0.0f) sign = -1.0f;  // counter-clockwise on screen: normals point inwards
  }
  for (std::size_t i = 0; i < n; ++i) {
    Vec2 normal;
    if (!closed && i == 0) {
      // The ends of an open path have one edge each, so its normal is used unchanged and the line
      // is cut off square.
      normal = edge_normal(0, 1);
    } else if (!closed && i == n - 1) {
      normal = edge_normal(n - 2, n - 1);
    } else {
      const Vec2 before = edge_normal((i + n - 1) % n, i);
      const Vec2 after = edge_normal(i, (i + 1) % n);
      // Two unit normals average to a vector shorter than 1. At a right angle `len_sq` is 0.5, and
      // dividing by it gives length 1.41, which moves both edges by exactly 1. From a turn of 120
      // degrees on the length is held at 2, so spikes stay short. On a full reversal the mean is
      // zero and the outgoing edge's normal stands in.
      const Vec2 mean = (before + after) * 0.5f;
      const float len_sq = mean.x * mean.x + mean.y * mean.y;
      // Scale so that the offset edges stay parallel (a miter), limited at sharp corners.
      normal = len_sq > 0.25f ? mean / len_sq : (len_sq > 0.0f ? mean / std::sqrt(len_sq) * 2.0f : after);
    }
    m_normals[i] = normal * sign;
  }
}

// ---- Fill and stroke --------------------------------------------------------------------------

void Tessellator::fill_closed(Color32 color, float feather, Mesh& mesh) {
  // Expects the path and normals of compute_normals(true). The triangle fan from the first point
  // suits convex outlines, such as the rectangles and circles built above.
  const std::size_t n = m_path.size();
  if (n < 3 || color == Color32::transparent()) return;
  const Pos2 uv = white_uv();
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  if (feather > 0.0f) {
    // The fade straddles the outline, half inside and half outside, so the shape keeps its
    // apparent size.
    const float half = feather * 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
      mesh.vertices.push_back({m_path[i] - m_normals[i] * half, uv, color});
      mesh.vertices.push_back({m_path[i] + m_normals[i] * half, uv, Color32::transparent()});
    }
    // Inner vertices have even offsets and outer ones odd, hence the factor 2. The fan covers the
    // inner ones only; the ring below adds the fade.
    for (std::uint32_t i = 2; i < n; ++i) {
      mesh.indices.insert(mesh.indices.end(), {base, base + 2 * (i - 1), base + 2 * i});
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      // Wraps round, so the last point's quad closes the ring. A four-point outline yields 8
      // vertices and 6 + 24 indices.
      const std::uint32_t j = (i + 1) % static_cast<std::uint32_t>(n);
      const std::uint32_t in_i = base + 2 * i, out_i = in_i + 1;
      const std::uint32_t in_j = base + 2 * j, out_j = in_j + 1;
      mesh.indices.insert(mesh.indices.end(), {in_i, in_j, out_j, in_i, out_j, out_i});
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) mesh.vertices.push_back({m_path[i], uv, color});
    for (std::uint32_t i = 2; i < n; ++i) {
      mesh.indices.insert(mesh.indices.end(), {base, base + i - 1, base + i});
    }
  }
}

void Tessellator::stroke(bool closed, Stroke stroke, Mesh& mesh) {
  const std::size_t n = m_path.size();
  if (n < 2 || stroke.is_empty()) return;
  const Pos2 uv = white_uv();
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  // A closed line has one more segment, from the last point back to the first.
  const std::uint32_t segments = static_cast<std::uint32_t>(closed ? n : n - 1);
  const float f = m_feather;
  // Each point gets `k` vertices across the line; neighbouring rows are joined by quads.
  auto join = [&](std::uint32_t k) {
    for (std::uint32_t s = 0; s < segments; ++s) {
      const std::uint32_t a = base + s * k;
      // The modulo takes effect only for closed paths; an open one stops before `s + 1` reaches
      // `n`.
      const std::uint32_t b = base + ((s + 1) % static_cast<std::uint32_t>(n)) * k;
      for (std::uint32_t lane = 0; lane + 1 < k; ++lane) {
        mesh.indices.insert(mesh.indices.end(),
                            {a + lane, a + lane + 1, b + lane + 1, a + lane, b + lane + 1, b + lane});
      }
    }
  };
  if (f <= 0.0f) {
    const float half = stroke.width * 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
      mesh.vertices.push_back({m_path[i] + m_normals[i] * half, uv, stroke.color});
      mesh.vertices.push_back({m_path[i] - m_normals[i] * half, uv, stroke.color});
    }
    join(2);
  } else if (stroke.width <= f) {
    // Thinner than the feathering: one faded line as wide as a pixel.
    const Color32 faded = scale_color(stroke.color, stroke.width / f);
    // The fade runs a full `f` to each side with its peak in the middle, so its total weight is f
    // * (width / f), the asked width. A 0.25 point line at one pixel per point peaks at a quarter
    // of its colour.
    for (std::size_t i = 0; i < n; ++i) {
      mesh.vertices.push_back({m_path[i] + m_normals[i] * f, uv, Color32::transparent()});
      mesh.vertices.push_back({m_path[i], uv, faded});
      mesh.vertices.push_back({m_path[i] - m_normals[i] * f, uv, Color32::transparent()});
    }
    join(3);
  } else {
    // Width 3 with a feather of 1 gives a solid core to 1 and a fade out to 2 on each side.
    // `inner` stays positive because this branch has width > f.
    const float inner = stroke.width * 0.5f - f * 0.5f;
    const float outer = stroke.width * 0.5f + f * 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
      mesh.vertices.push_back({m_path[i] + m_normals[i] * outer, uv, Color32::transparent()});
      mesh.vertices.push_back({m_path[i] + m_normals[i] * inner, uv, stroke.color});
      mesh.vertices.push_back({m_path[i] - m_normals[i] * inner, uv, stroke.color});
      mesh.vertices.push_back({m_path[i] - m_normals[i] * outer, uv, Color32::transparent()});
    }
    join(4);
  }
}

// ---- Shapes -----------------------------------------------------------------------------------

void Tessellator::add_rect(const RectShape& shape, Mesh& mesh) {
  // Written as a negation so that a NaN size is turned away too.
  if (!(shape.rect.width() > 0.0f) || !(shape.rect.height() > 0.0f)) return;
  if (shape.fill != Color32::transparent()) {
    rounded_rect_path(shape.rect, shape.corner_radius);
    compute_normals(true);
    // A blur wider than the feather replaces it, which is how one routine draws both crisp
    // rectangles and soft shadows.
    fill_closed(shape.fill, std::max(shape.blur_width, m_feather), mesh);
  }
  if (!shape.stroke.is_empty()) {
    const float half = shape.stroke.width * 0.5f;
    float shift = 0.0f;  // how far the stroke's centre line lies outside the edge
    if (shape.stroke_kind == StrokeKind::inside) shift = -half;
    if (shape.stroke_kind == StrokeKind::outside) shift = half;
    // The stroke needs its own outline, since the line's centre moves. A 100 by 38 rectangle with
    // an inside stroke of 2 becomes 98 by 36 and its radius 5 becomes 4. A stroke too thick to fit
    // inside gives a negative size and is left out, while the fill stays.
    const Rect line = shape.rect.expand(shift);
    if (line.width() < 0.0f || line.height() < 0.0f) return;
    // Radii follow the shift so the arcs stay concentric. A sharp corner with an outside stroke
    // thereby gets a radius of half the stroke width.
    auto grow = [shift](float r) { return std::max(0.0f, r + shift); };
    const CornerRadius& r = shape.corner_radius;
    rounded_rect_path(line, {grow(r.nw), grow(r.ne), grow(r.sw), grow(r.se)});
    compute_normals(true);
    stroke(true, shape.stroke, mesh);
  }
}

void Tessellator::add_textured_rect(const RectShape& shape, Mesh& mesh) {
  const Rect& r = shape.rect;
  if (!(r.width() > 0.0f) || !(r.height() > 0.0f)) return;
  // The caller has checked that `texture` is set. Here the fill colour tints the texture, and the
  // quad is neither feathered, rounded nor stroked.
  const Rect& uv = shape.texture->uv;
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  mesh.vertices.push_back({r.left_top(), uv.left_top(), shape.fill});
  mesh.vertices.push_back({r.right_top(), uv.right_top(), shape.fill});
  mesh.vertices.push_back({r.right_bottom(), uv.right_bottom(), shape.fill});
  mesh.vertices.push_back({r.left_bottom(), uv.left_bottom(), shape.fill});
  mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

void Tessellator::add_circle(const CircleShape& shape, Mesh& mesh) {
  if (!(shape.radius > 0.0f)) return;
  circle_path(shape.center, shape.radius);
  compute_normals(true);
  // Fill and stroke share one path, so the stroke is centred on the radius; painted second, it
  // covers the fill's soft edge.
  fill_closed(shape.fill, m_feather, mesh);
  stroke(true, shape.stroke, mesh);
}

void Tessellator::add_path(const PathShape& shape, const std::vector<Pos2>& points, Mesh& mesh) {
  // Copied, because compute_normals removes points in place and the layer's list must stay whole.
  // The range must lie within `points`.
  m_path.assign(points.begin() + shape.first_point,
                points.begin() + shape.first_point + shape.point_count);
  compute_normals(shape.closed);
  if (shape.closed) fill_closed(shape.fill, m_feather, mesh);
  stroke(shape.closed, shape.stroke, mesh);
}

// ---- Text -------------------------------------------------------------------------------------

void Tessellator::add_text(const TextShape& shape, Mesh& mesh) {
  const Galley& galley = *shape.galley;
  const float ppp = m_options.pixels_per_point;
  const float atlas_w = static_cast<float>(m_options.atlas_size[0]);
  const float atlas_h = static_cast<float>(m_options.atlas_size[1]);
  // A colour in the text's own format wins over the shape's fallback.
  const Color32 color = galley.job.format.color.value_or(shape.fallback_color);
  for (const GalleyRow& row : galley.rows) {
    for (std::uint32_t i = row.first_glyph; i < row.first_glyph + row.glyph_count; ++i) {
      const GalleyGlyph& g = galley.glyphs[i];
      const AtlasRect& a = g.info.atlas;
      // Glyphs without a bitmap, such as a space, need no quad; the pen positions are already in
      // the galley.
      if (a.width == 0 || a.height == 0) continue;
      // Whole physical pixels, so each texel lands on one screen pixel.
      const float pen_x = std::round((shape.pos.x + g.x) * ppp);
      // Rounded in physical pixels and divided back below. At 1.5 pixels per point, 13.3 points
      // are 19.95 pixels, which become 20 and end up as 13.33 points.
      const float baseline = std::round((shape.pos.y + row.baseline + g.info.y_offset) * ppp);
      const float left = (pen_x + g.info.bitmap_x0) / ppp;
      const float top = (baseline + g.info.bitmap_y0) / ppp;
      const Rect quad{{left, top}, {left + a.width / ppp, top + a.height / ppp}};
      // The same pixel width that sized the quad, divided by the atlas size instead of the scale,
      // so both cover equally many pixels.
      const Rect uv{{a.x / atlas_w, a.y / atlas_h},
                    {(a.x + a.width) / atlas_w, (a.y + a.height) / atlas_h}};
      const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
      mesh.vertices.push_back({quad.left_top(), uv.left_top(), color});
      mesh.vertices.push_back({quad.right_top(), uv.right_top(), color});
      mesh.vertices.push_back({quad.right_bottom(), uv.right_bottom(), color});
      mesh.vertices.push_back({quad.left_bottom(), uv.left_bottom(), color});
      mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }
}

} // namespace gui
