// Tessellation: vertex and index counts, feathered edges about a pixel wide, premultiplied
// colours, clip rectangles per primitive and meshes grouped by texture.
#include "platform/gui/tessellator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/gui/painter.hpp"

namespace gui {
namespace {

// Each test records shapes through a painter into one shared layer, turns that layer into clipped
// primitives and checks the resulting meshes by exact counts and positions. Painting has to come
// before the run, because the tessellator reads whatever the layer holds at that moment. A run
// leaves the layer as it was, so one recording can be tessellated at several pixel densities, and
// a test that needs a fresh start clears the layer itself. The expected numbers follow from the
// vertex layout: a filled outline has an inner and an outer vertex per point, a stroke has three
// or four.
constexpr TextureId font{TextureKind::managed, 0};
constexpr TextureId logo{TextureKind::managed, 1};
constexpr Rect screen{{0, 0}, {540, 330}};

class TessellatorTest : public ::testing::Test {
 protected:
  // Starts from an empty output vector but keeps the fixture's tessellator, so state held there
  // survives between runs. The screen, atlas size and white texel are fixed; only the pixel
  // density varies.
  std::vector<ClippedPrimitive> run(float ppp = 1.0f) {
    std::vector<ClippedPrimitive> out;
    tessellator.tessellate(layer,
                           {.pixels_per_point = ppp, .screen_rect = screen, .font_texture = font,
                            .atlas_size = {512, 64}, .white_pixel = {1, 1}},
                           out);
    return out;
  }
  Painter painter(Rect clip = screen) { return Painter(layer, clip); }
  // Throws std::bad_variant_access when the primitive is a callback. The reference points into the
  // primitive, so the output vector must outlive it; `mesh(run()[0]).vertices.size()` works
  // because the temporary lasts to the end of the expression.
  static const Mesh& mesh(const ClippedPrimitive& p) { return std::get<Mesh>(p.primitive); }

  ShapeList layer;
  Tessellator tessellator;
};

TEST_F(TessellatorTest, FilledRectangleHasAFeatheredRingOnePixelWide) {
  const Color32 fill = Color32::from_rgb(21, 23, 30);
  painter().rect_filled({{10, 20}, {110, 60}}, {}, fill);
  for (const float ppp : {1.0f, 2.0f}) {
    const auto out = run(ppp);
    ASSERT_EQ(out.size(), 1u);
    const Mesh& m = mesh(out[0]);
    EXPECT_EQ(m.texture_id, font);
    ASSERT_EQ(m.vertices.size(), 8u) << "four corners, each inside and outside";
    // With n = 4 points the fill takes n - 2 = 2 triangles (6 indices) and the fringe one quad per
    // edge (4 * 6 = 24), which gives 30.
    EXPECT_EQ(m.indices.size(), 30u) << "two triangles of fill and eight of fringe";
    // The feather is one physical pixel centred on the edge, so in points it shrinks with density:
    // the left edge at 10 gives 10.5 and 9.5 at 1 pixel per point, 10.25 and 9.75 at 2.
    const float half = 0.5f / ppp;
    EXPECT_NEAR(m.vertices[0].pos.x, 10 + half, 1e-4);
    EXPECT_NEAR(m.vertices[0].pos.y, 20 + half, 1e-4);
    EXPECT_NEAR(m.vertices[1].pos.x, 10 - half, 1e-4);
    EXPECT_NEAR(m.vertices[1].pos.y, 20 - half, 1e-4);
    EXPECT_EQ(m.vertices[0].color, fill);
    EXPECT_EQ(m.vertices[1].color, Color32::transparent());
    // Vertices alternate inside and outside, so index 4 is the inner vertex of the third corner,
    // counted from the top left.
    EXPECT_NEAR(m.vertices[4].pos.x, 110 - half, 1e-4) << "bottom-right corner, inside";
    EXPECT_NEAR(m.vertices[4].pos.y, 60 - half, 1e-4);
    for (const Vertex& v : m.vertices) {
      // Texture coordinates are normalised: texel (1, 1) of a 512 by 64 atlas. Sharing the font
      // texture lets plain shapes and text go into one mesh.
      EXPECT_NEAR(v.uv.x, 1.0f / 512, 1e-6) << "untextured shapes sample the white block";
      EXPECT_NEAR(v.uv.y, 1.0f / 64, 1e-6);
    }
    for (const std::uint32_t i : m.indices) EXPECT_LT(i, m.vertices.size());
  }
}

TEST_F(TessellatorTest, RoundedCornersAddArcPoints) {
  painter().rect_filled({{0, 0}, {100, 38}}, CornerRadius::same(8), Color32::white());
  const auto out = run();
  const Mesh& m = mesh(out[0]);
  // More than 32 vertices means more than 16 outline points, so the corners average over four
  // points apiece.
  EXPECT_GT(m.vertices.size(), 8u * 4);
  EXPECT_EQ(m.vertices.size() % 2, 0u);
  const std::size_t points = m.vertices.size() / 2;
  // The same formula as for the sharp rectangle, for n points: a fill of n - 2 triangles plus n
  // fringe quads.
  EXPECT_EQ(m.indices.size(), 3 * (points - 2) + 6 * points);
  // Steps by two to visit inner vertices only; the outer ones lie half a pixel beyond the
  // rectangle and would fail these bounds.
  for (std::size_t i = 0; i < m.vertices.size(); i += 2) {
    const Pos2 p = m.vertices[i].pos;
    EXPECT_TRUE(p.x >= 0 && p.x <= 100 && p.y >= 0 && p.y <= 38) << p.x << "," << p.y;
  }
  // The corner is cut: no inner point near the sharp corner.
  for (std::size_t i = 0; i < m.vertices.size(); i += 2) {
    // A sharp corner would put an inner vertex at (0.5, 0.5), about 0.7 from the origin. An arc of
    // radius 8 comes no closer than 8 * sqrt(2) - 8, about 3.3, so 2 separates the two cases.
    EXPECT_GT(std::hypot(m.vertices[i].pos.x, m.vertices[i].pos.y), 2.0f);
  }
}

TEST_F(TessellatorTest, StrokeInsideStaysWithinTheRectangle) {
  const Color32 border = Color32::from_rgb(53, 55, 61);
  // The fill is transparent so that the mesh holds the stroke alone; vertices of a visible fill
  // would break the repeating colour pattern checked below.
  painter().rect({{10, 10}, {60, 48}}, CornerRadius::same(8), Color32::transparent(), {1.0f, border});
  struct Case {
    float ppp;
    std::size_t across;  // vertices across the line at each point
    std::vector<Color32> colors;
  };
  const Case cases[] = {
      // One pixel wide: a single line of full colour with a fringe each side.
      {1.0f, 3, {Color32::transparent(), border, Color32::transparent()}},
      // Two pixels wide: a solid band with a fringe each side.
      {2.0f, 4, {Color32::transparent(), border, border, Color32::transparent()}},
  };
  for (const Case& c : cases) {
    const auto out = run(c.ppp);
    const Mesh& m = mesh(out[0]);
    ASSERT_EQ(m.vertices.size() % c.across, 0u) << c.ppp;
    for (std::size_t i = 0; i < m.vertices.size(); ++i) {
      // Vertices are stored point by point, so the index modulo `across` is the position across
      // the line.
      EXPECT_EQ(m.vertices[i].color, c.colors[i % c.across]) << c.ppp << " vertex " << i;
    }
    float min_x = 1e9f, max_x = -1e9f;
    for (const Vertex& v : m.vertices) {
      min_x = std::min(min_x, v.pos.x);
      max_x = std::max(max_x, v.pos.x);
    }
    // The outer fringe reaches half a pixel past the edge.
    EXPECT_NEAR(min_x, 10.0f - 0.5f / c.ppp, 1e-3) << c.ppp;
    EXPECT_NEAR(max_x, 60.0f + 0.5f / c.ppp, 1e-3) << c.ppp;
  }
}

TEST_F(TessellatorTest, ThinLinesFadeInsteadOfThinning) {
  const Color32 c = Color32::from_rgb(200, 100, 50);
  // Half a point at 1 pixel per point is half a pixel. The line is still drawn a pixel wide, and
  // its missing width becomes opacity.
  painter().line_segment({0, 10}, {100, 10}, {0.5f, c});
  const auto out = run();
  const Mesh& m = mesh(out[0]);
  ASSERT_EQ(m.vertices.size(), 6u) << "three vertices across a hairline";
  EXPECT_EQ(m.indices.size(), 12u);
  // All four channels are halved together because the colour is premultiplied: 200, 100, 50, 255
  // become 100, 50, 25 and 128, the last rounded up from 127.5.
  EXPECT_EQ(m.vertices[1].color, (Color32{100, 50, 25, 128})) << "premultiplied by half";
  EXPECT_EQ(m.vertices[0].color, Color32::transparent());
}

TEST_F(TessellatorTest, OpenPolylineWithAWideStroke) {
  const Color32 check = Color32::from_rgb(21, 23, 30);
  painter().line({{5.4f, 10.3f}, {8.7f, 13.6f}, {14.8f, 6.8f}}, {2.2f, check});
  const auto out = run();
  const Mesh& m = mesh(out[0]);
  // Three points with four vertices across: outer fringe, two solid edges, outer fringe.
  EXPECT_EQ(m.vertices.size(), 12u);
  EXPECT_EQ(m.indices.size(), 2u * 6 * 3) << "two segments, three quads each";
  // Across the first point the vertices span the stroke width plus one pixel.
  const float across = std::hypot(m.vertices[0].pos.x - m.vertices[3].pos.x,
                                  m.vertices[0].pos.y - m.vertices[3].pos.y);
  // Vertices 0 and 3 are the two outer fringes of the first point, half a pixel beyond each side
  // of the stroke: 2.2 + 2 * 0.5 = 3.2.
  EXPECT_NEAR(across, 3.2f, 1e-3);
}

TEST_F(TessellatorTest, CirclesGetMoreSegmentsWhenLarger) {
  painter().circle_filled({50, 50}, 10, Color32::from_rgb(108, 219, 0));
  const std::size_t small = mesh(run()[0]).vertices.size();
  // Without clearing, the next circle would be added to the same mesh, since texture and clip are
  // equal, and the count would cover both.
  layer.clear();
  painter().circle_filled({50, 50}, 10, Color32::from_rgb(108, 219, 0));
  const std::size_t sharp = mesh(run(2.0f)[0]).vertices.size();
  layer.clear();
  painter().circle_filled({150, 150}, 100, Color32::white());
  const std::size_t large = mesh(run()[0]).vertices.size();
  EXPECT_GE(small, 16u);
  EXPECT_GT(sharp, small) << "more pixels, more segments";
  EXPECT_GT(large, sharp);
}

// The conversion to premultiplied form happens once, in the colour type. Multiplying again in the
// tessellator would turn the red of 128 into about 64.
TEST_F(TessellatorTest, PremultipliedColoursPassThrough) {
  const Color32 translucent = Color32::from_rgba_unmultiplied(255, 0, 0, 128);
  EXPECT_EQ(translucent, (Color32{128, 0, 0, 128}));
  painter().rect_filled({{0, 0}, {10, 10}}, {}, translucent);
  const auto out = run();
  EXPECT_EQ(mesh(out[0]).vertices[0].color, translucent);
}

// Six shapes go in and two primitives come out: neighbours with the same clip are merged, and the
// last three shapes must leave neither vertices nor an empty primitive behind.
TEST_F(TessellatorTest, EachClipRectangleGetsItsOwnPrimitive) {
  const Rect left{{0, 0}, {100, 100}};
  const Rect right{{100, 0}, {200, 100}};
  painter(left).rect_filled({{10, 10}, {20, 20}}, {}, Color32::white());
  painter(left).rect_filled({{30, 10}, {40, 20}}, {}, Color32::white());
  painter(right).rect_filled({{110, 10}, {120, 20}}, {}, Color32::white());
  painter(right).rect_filled({{10, 10}, {20, 20}}, {}, Color32::white());  // outside its clip
  painter().rect_filled({{600, 10}, {620, 20}}, {}, Color32::white());     // outside the screen
  painter().rect_filled({{10, 10}, {10, 20}}, {}, Color32::white());       // no area
  const auto out = run();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].clip_rect, left);
  EXPECT_EQ(mesh(out[0]).vertices.size(), 16u) << "two rectangles share the mesh";
  EXPECT_EQ(out[1].clip_rect, right);
  EXPECT_EQ(mesh(out[1]).vertices.size(), 8u);
  // Clip rectangles are limited to the screen.
  layer.clear();
  painter(Rect::everything()).rect_filled({{10, 10}, {20, 20}}, {}, Color32::white());
  EXPECT_EQ(run()[0].clip_rect, screen);
}

TEST_F(TessellatorTest, MeshesAreGroupedByTexture) {
  painter().rect_filled({{0, 0}, {540, 330}}, {}, Color32::from_rgb(21, 23, 30));
  painter().image(logo, {{26, 26}, {78, 78}}, {{0, 0}, {1, 1}}, Color32::white());
  painter().rect_filled({{100, 100}, {200, 200}}, {}, Color32::white());
  painter().circle_filled({300, 100}, 10, Color32::white());
  // The font texture appears twice because only neighbouring shapes are merged. Joining the last
  // two shapes to the first mesh would paint them before the image and change what covers what.
  const auto out = run();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(mesh(out[0]).texture_id, font);
  const Mesh& image = mesh(out[1]);
  EXPECT_EQ(image.texture_id, logo);
  // Images get no feathered ring: four corners in order around the rectangle, with two triangles
  // sharing the diagonal from vertex 0 to vertex 2.
  ASSERT_EQ(image.vertices.size(), 4u);
  EXPECT_EQ(image.vertices[0].uv, (Pos2{0, 0}));
  EXPECT_EQ(image.vertices[2].uv, (Pos2{1, 1}));
  EXPECT_EQ(image.vertices[2].pos, (Pos2{78, 78}));
  EXPECT_EQ(image.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(mesh(out[2]).texture_id, font) << "the rectangle and circle after it share a mesh";
}

TEST_F(TessellatorTest, CustomPaintPassesThroughInOrder) {
  auto payload = std::make_shared<const std::any>(42);
  painter().rect_filled({{0, 0}, {10, 10}}, {}, Color32::white());
  painter().add(CallbackShape{{{20, 20}, {40, 40}}, payload});
  painter().rect_filled({{0, 0}, {10, 10}}, {}, Color32::white());
  const auto out = run();
  // The two rectangles are identical in clip and texture and would share a mesh if the callback
  // did not stand between them.
  ASSERT_EQ(out.size(), 3u);
  const auto* callback = std::get_if<PaintCallback>(&out[1].primitive);
  ASSERT_TRUE(callback);
  EXPECT_EQ(callback->rect, (Rect{{20, 20}, {40, 40}}));
  // Comparing shared pointers compares addresses, so this checks that the very same object
  // arrives, not an equal copy.
  EXPECT_EQ(callback->payload, payload);
}

TEST_F(TessellatorTest, RecycledMeshesKeepTheirMemory) {
  painter().rect_filled({{0, 0}, {10, 10}}, {}, Color32::white());
  auto out = run();
  // Kept only to compare addresses. The second pass draws the same shape, so its eight vertices
  // fit the recycled capacity and the buffer has no reason to move.
  const Vertex* storage = mesh(out[0]).vertices.data();
  tessellator.recycle(out);
  EXPECT_TRUE(out.empty());
  tessellator.tessellate(layer, {.pixels_per_point = 1, .screen_rect = screen, .font_texture = font,
                                 .atlas_size = {512, 64}, .white_pixel = {1, 1}},
                         out);
  EXPECT_EQ(mesh(out[0]).vertices.data(), storage);
}

} // namespace
} // namespace gui
