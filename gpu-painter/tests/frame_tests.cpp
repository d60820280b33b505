// The painter on a real window under Wine, on each back end: attaching, clearing, meshes and their
// clip rectangles, blending with and without dithering, textures created, patched and freed, the
// uniform block's single write, captures, resizes, minimising and the surface error handler.
#include "wine_support.hpp"

namespace {

using namespace painter_test;

// Adds nothing to the base fixture but a suite name, which keeps these tests apart from the
// Dithered ones that run on the same base with other buffer options.
class Painter : public PainterOnEachBackend {};

TEST_P(Painter, AttachingTwiceKeepsOneSurfaceAndNoWindowForgetsIt) {
  // An ASSERT, not an EXPECT, because the lines below dereference the device state and would be
  // undefined without one.
  ASSERT_TRUE(painter->device_state.has_value());
  EXPECT_EQ(painter->device_state->adapter.info().backend, GetParam().type);
  EXPECT_EQ(painter->texture_side_limit(), 8192u);
  ASSERT_EQ(painter->surfaces.size(), 1u);
  // A copy of the surface handle, kept to show that attaching the same window again leaves this
  // very surface in the map instead of making another.
  const gpu::Surface first = painter->surfaces.at(gui::ViewportId::root()).surface;
  const auto size = painter->surfaces.at(gui::ViewportId::root());
  EXPECT_EQ(size.width, 540u);
  EXPECT_EQ(size.height, 330u);
  EXPECT_EQ(size.alpha_mode, gpu::CompositeAlphaMode::automatic);

  ASSERT_TRUE(painter->attach_window(gui::ViewportId::root(), window->native()).has_value());
  ASSERT_EQ(painter->surfaces.size(), 1u);
  EXPECT_TRUE(painter->surfaces.at(gui::ViewportId::root()).surface == first);

  // The device has to outlive the last surface: detaching empties the map but keeps the device
  // state, so textures and pipelines made on the device need not be made again when a window
  // returns. This handle is compared after the detach and after the new attach.
  const gpu::Device device = painter->device_state->device;
  ASSERT_TRUE(painter->attach_window(gui::ViewportId::root(), std::nullopt).has_value());
  EXPECT_TRUE(painter->surfaces.empty());
  ASSERT_TRUE(painter->device_state.has_value());
  EXPECT_TRUE(painter->device_state->device == device);
  EXPECT_EQ(paint({}), 0.0f);  // no surface: nothing painted

  // The same window again gets a new surface on the same device, and paints.
  ASSERT_TRUE(painter->attach_window(gui::ViewportId::root(), window->native()).has_value());
  EXPECT_TRUE(painter->device_state->device == device);
  const auto image = capture({});
  ASSERT_EQ(image.size, (std::array<std::size_t, 2>{540, 330}));
}

TEST_P(Painter, AFrameWithoutPrimitivesClearsToTheClearColour) {
  const auto image = capture({});
  ASSERT_EQ(image.size, (std::array<std::size_t, 2>{540, 330}));
  EXPECT_EQ(image.source_size, (std::array<float, 2>{540.0f, 330.0f}));
  const Rgba expected = stored(clear_color);
  std::size_t wrong = 0;
  // Checks all 540 x 330 = 178,200 pixels but counts the misses, so that a wrong clear colour
  // gives one failure message and not one for each pixel.
  for (const auto pixel : image.pixels) wrong += close_to(rgba(pixel), expected, 1) ? 0 : 1;
  EXPECT_EQ(wrong, 0u) << "first pixel " << rgba(image.pixels.front()) << ", expected " << expected;
}

TEST_P(Painter, MeshesDrawTheirColoursInsideTheirEdges) {
  const gui::Color32 red = gui::Color32::from_rgb(255, 0, 0);
  const gui::Color32 half_green = gui::Color32::from_rgba_unmultiplied(0, 255, 0, 128);
  // Red covers x 100 to 199 and y 50 to 149, green x 150 to 299 and y 100 to 199, so they overlap
  // in x 150 to 199, y 100 to 149. Meshes draw in list order, which puts green over red there.
  const std::vector primitives{quad({{100, 50}, {200, 150}}, red), quad({{150, 100}, {300, 200}}, half_green)};
  const auto image = capture(primitives, white_texture_delta());
  const Rgba background = stored(clear_color);
  const Rgba on_red = rgba(red);
  const Rgba green_over_red = blend_over(rgba(half_green), on_red);
  const Rgba green_over_background = blend_over(rgba(half_green), background);
  struct Probe {
    std::size_t x, y;
    Rgba expected;
  };
  // A rectangle takes in its left and top edge and leaves out its right and bottom one: x = 100 is
  // red and 99 is not, x = 299 is green and 300 is not. Probe (160, 110) lies in the overlap.
  const Probe probes[] = {
      {100, 50, on_red},  {199, 99, on_red}, {149, 149, on_red}, {99, 50, background}, {100, 49, background},
      {200, 60, background}, {160, 110, green_over_red}, {250, 180, green_over_background},
      {299, 199, green_over_background}, {300, 199, background}, {10, 10, background},
  };
  for (const Probe& probe : probes)
    EXPECT_TRUE(close_to(pixel_at(image, probe.x, probe.y), probe.expected, 1))
        << "at " << probe.x << ", " << probe.y << ": " << pixel_at(image, probe.x, probe.y) << ", expected "
        << probe.expected;
}

TEST_P(Painter, ClipRectanglesOutsideOrEmptyDrawNothingButUseTheirRanges) {
  const gui::Rect everything{{0, 0}, {540, 330}};
  // The first three meshes have indices but a clip rectangle that leaves nothing. Skipping their
  // draws must still step past their index ranges; otherwise the fourth mesh would be drawn with
  // the first one's indices and (10, 10) would come out red instead of blue.
  const std::vector primitives{
      quad(everything, gui::Color32::from_rgb(255, 0, 0), {{600, 10}, {700, 20}}),  // right of the surface
      quad(everything, gui::Color32::from_rgb(0, 255, 0), {{10, 10}, {10, 300}}),   // no width
      quad(everything, gui::Color32::from_rgb(0, 0, 0), {{40, 40}, {20, 60}}),      // inverted
      quad({{10, 10}, {30, 30}}, gui::Color32::from_rgb(0, 0, 255)),
      quad(everything, gui::Color32::from_rgb(255, 255, 0), {{400, 100}, {450, 120}}),
  };
  const auto image = capture(primitives, white_texture_delta());
  const Rgba background = stored(clear_color);
  EXPECT_TRUE(close_to(pixel_at(image, 10, 10), {0, 0, 255, 255}, 1)) << pixel_at(image, 10, 10);
  EXPECT_TRUE(close_to(pixel_at(image, 29, 29), {0, 0, 255, 255}, 1)) << pixel_at(image, 29, 29);
  EXPECT_TRUE(close_to(pixel_at(image, 30, 30), background, 1)) << pixel_at(image, 30, 30);
  EXPECT_TRUE(close_to(pixel_at(image, 400, 100), {255, 255, 0, 255}, 1)) << pixel_at(image, 400, 100);
  EXPECT_TRUE(close_to(pixel_at(image, 449, 119), {255, 255, 0, 255}, 1)) << pixel_at(image, 449, 119);
  EXPECT_TRUE(close_to(pixel_at(image, 450, 119), background, 1)) << pixel_at(image, 450, 119);
  EXPECT_TRUE(close_to(pixel_at(image, 399, 100), background, 1)) << pixel_at(image, 399, 100);
  // The probes sit where a badly clamped clip would leak: (539, 15) is in the last column at the
  // height of the clip right of the surface, (10, 200) on the line of the clip without width, and
  // (35, 50) between the swapped edges of the inverted one.
  for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{5, 5}, {10, 200}, {35, 50}, {539, 15}, {300, 300}})
    EXPECT_TRUE(close_to(pixel_at(image, x, y), background, 1)) << "at " << x << ", " << y << ": " << pixel_at(image, x, y);
}

TEST_P(Painter, PixelsPerPointScaleMeshesAndClips) {
  // At 2 pixels per point the mesh covers pixels 20 to 39 both ways, and the clip cuts x to 20 to
  // 29. So (29, 39) is the last red corner, while (30, 30) lies in the mesh but outside the clip.
  // An unscaled clip would end at x = 15 and hide the mesh entirely.
  const std::vector primitives{quad({{10, 10}, {20, 20}}, gui::Color32::from_rgb(255, 0, 0), {{10, 10}, {15, 20}})};
  const auto image = capture(primitives, white_texture_delta(), 2.0f);
  EXPECT_TRUE(close_to(pixel_at(image, 20, 20), {255, 0, 0, 255}, 1)) << pixel_at(image, 20, 20);
  EXPECT_TRUE(close_to(pixel_at(image, 29, 39), {255, 0, 0, 255}, 1)) << pixel_at(image, 29, 39);
  EXPECT_TRUE(close_to(pixel_at(image, 30, 30), stored(clear_color), 1)) << pixel_at(image, 30, 30);
  EXPECT_TRUE(close_to(pixel_at(image, 19, 20), stored(clear_color), 1)) << pixel_at(image, 19, 20);
}

TEST_P(Painter, TwoRequestsInOneFrameGiveOneImageAndTwoEventsInOrder) {
  // The mesh ends at half the width, so column 0 shows the mesh and column 270 is the first one
  // with the clear colour.
  const std::vector primitives{quad({{0, 0}, {270, 330}}, gui::Color32::from_rgb(10, 20, 30))};
  paint(primitives, white_texture_delta(), {user_data(1), user_data(2)});
  EXPECT_FALSE(schedule->deadline().has_value());  // paint_frame does not wait for the copy
  const auto shots = screenshots();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(std::any_cast<int>(*shots[0].user_data.data), 1);
  EXPECT_EQ(std::any_cast<int>(*shots[1].user_data.data), 2);
  EXPECT_EQ(shots[0].image, shots[1].image);
  EXPECT_EQ(shots[0].viewport_id, gui::ViewportId::root());
  EXPECT_TRUE(schedule->deadline().has_value());  // the callback asked for a repaint
  EXPECT_TRUE(close_to(pixel_at(*shots[0].image, 0, 0), {10, 20, 30, 255}, 1));
  EXPECT_TRUE(close_to(pixel_at(*shots[0].image, 270, 0), stored(clear_color), 1));
  EXPECT_TRUE(screenshots().empty());  // nothing later

  // A frame without requests captures nothing; the capture texture is kept for the next one.
  const gpu::Texture kept = painter->capture_state->capture_texture;
  paint(primitives);
  EXPECT_TRUE(screenshots().empty());
  (void)capture(primitives);
  // The surface has not changed size, so the second capture must find the texture of the first one
  // fit for use and make no other.
  EXPECT_TRUE(painter->capture_state->capture_texture == kept);
}

class Dithered : public PainterOnEachBackend {
protected:
  ShellBufferOptions buffer_options() const override {
    return {.transparent = false, .multisampling = 0, .depth_buffer = 0, .stencil_buffer = 0, .dithering = true};
  }
};

TEST_P(Dithered, DitheringStaysWithinTwoOfTheBlend) {
  const gui::Color32 half_white = gui::Color32::from_white_alpha(100);
  // Covers the upper 165 of the 330 rows, so one image tests both a blended area and the bare
  // clear colour.
  const std::vector primitives{quad({{0, 0}, {540, 165}}, half_white)};
  const auto image = capture(primitives, white_texture_delta());
  const Rgba over = blend_over(rgba(half_white), stored(clear_color));
  const Rgba background = stored(clear_color);
  // The tolerance below is 2, where the tests without dithering allow 1: the dither noise may move
  // a channel by one more step on top of the rounding.
  std::size_t wrong = 0;
  for (std::size_t y = 0; y < 330; ++y)
    for (std::size_t x = 0; x < 540; ++x)
      wrong += close_to(pixel_at(image, x, y), y < 165 ? over : background, 2) ? 0 : 1;
  EXPECT_EQ(wrong, 0u) << pixel_at(image, 0, 0) << " expected " << over;
}

// The steps build on each other's texture contents and must keep their order. Read row by row, the
// texels go from red, green / blue, white to red, black / blue, white after the first patch, then
// to red, black / yellow, white after the second, and are freed last.
TEST_P(Painter, TexturesAreCreatedPatchedFreedAfterTheSubmitAndUnknownOnesAreSkipped) {
  const gui::TextureId id{gui::TextureKind::managed, 7};
  const gui::Color32 red = gui::Color32::from_rgb(255, 0, 0), green = gui::Color32::from_rgb(0, 255, 0),
                     blue = gui::Color32::from_rgb(0, 0, 255), white = gui::Color32::white(),
                     black = gui::Color32::from_rgb(0, 0, 0), yellow = gui::Color32::from_rgb(255, 255, 0);
  // A 2x2 texture drawn over 20x20 pixels: each texel covers a 10x10 square.
  gui::TexturesDelta create;
  create.set.push_back({id, {.image = {.size = {2, 2}, .source_size = {2, 2}, .pixels = {red, green, blue, white}},
                             .options = gui::TextureOptions::linear()}});
  // White vertices leave the texel colours untinted, so the probes can compare with the texels
  // directly.
  const std::vector primitives{quad({{0, 0}, {20, 20}}, white, no_clip, id)};

  auto image = capture(primitives, create);
  // Clamped at the edges, linear filtering still gives the corner texels unmixed.
  EXPECT_TRUE(close_to(pixel_at(image, 0, 0), rgba(red), 1)) << pixel_at(image, 0, 0);
  // The centre of pixel 19 falls at 19.5 / 10 = 1.95 texels, beyond the last texel centre at 1.5.
  // Clamping gives pure green there, where a repeating sampler would mix in red from the other
  // side.
  EXPECT_TRUE(close_to(pixel_at(image, 19, 0), rgba(green), 1)) << pixel_at(image, 19, 0);
  EXPECT_TRUE(close_to(pixel_at(image, 0, 19), rgba(blue), 1)) << pixel_at(image, 0, 19);
  EXPECT_TRUE(close_to(pixel_at(image, 19, 19), rgba(white), 1)) << pixel_at(image, 19, 19);
  // The centre of pixel 9 falls at 0.95 texels, between the texel centres 0.5 and 1.5, so the
  // neighbour weighs about 0.45 on both axes and the result is far from pure red.
  EXPECT_FALSE(close_to(pixel_at(image, 9, 9), rgba(red), 8)) << "linear filtering mixes the middle";

  // A patch with the same options keeps the bind group and writes only its rectangle.
  gpu::BindGroup group = painter->device_state->renderer->read()->textures.at(id).bind_group;
  gui::TexturesDelta same_options;
  // A position makes this a patch, not a new image. It is column first, so {1, 0} is the green
  // texel at the top right, and the other three must survive.
  same_options.set.push_back({id, {.image = gui::ColorImage::filled(1, 1, black), .options = gui::TextureOptions::linear(),
                                   .pos = std::array<std::size_t, 2>{1, 0}}});
  image = capture(primitives, same_options);
  EXPECT_TRUE(painter->device_state->renderer->read()->textures.at(id).bind_group == group);
  EXPECT_TRUE(close_to(pixel_at(image, 19, 0), rgba(black), 1)) << pixel_at(image, 19, 0);
  EXPECT_TRUE(close_to(pixel_at(image, 0, 0), rgba(red), 1)) << pixel_at(image, 0, 0);
  EXPECT_TRUE(close_to(pixel_at(image, 19, 19), rgba(white), 1)) << pixel_at(image, 19, 19);

  // Other options: a new bind group over the same texture, from now on with nearest filtering.
  gui::TexturesDelta other_options;
  // Column 0, row 1 is the blue texel. The black one from the patch before must still be there,
  // since only the options change and the texture stays.
  other_options.set.push_back({id, {.image = gui::ColorImage::filled(1, 1, yellow), .options = gui::TextureOptions::nearest(),
                                    .pos = std::array<std::size_t, 2>{0, 1}}});
  image = capture(primitives, other_options);
  EXPECT_FALSE(painter->device_state->renderer->read()->textures.at(id).bind_group == group);
  struct Probe {
    std::size_t x, y;
    gui::Color32 expected;
  };
  // Nearest filtering has no transition: pixel 9 falls at 0.95 texels and takes texel 0, pixel 10
  // at 1.05 and takes texel 1. With no mixing, the tolerance can be 0.
  for (const Probe& probe : {Probe{9, 9, red}, Probe{0, 0, red}, Probe{10, 9, black}, Probe{19, 0, black},
                             Probe{9, 10, yellow}, Probe{0, 19, yellow}, Probe{10, 10, white}, Probe{19, 19, white}})
    EXPECT_TRUE(close_to(pixel_at(image, probe.x, probe.y), rgba(probe.expected), 0))
        << "at " << probe.x << ", " << probe.y << ": " << pixel_at(image, probe.x, probe.y);

  // Freed in the frame that still draws it: that frame shows it, the next does not.
  gui::TexturesDelta free;
  // The entry has to stay in the map until this frame's draws have looked it up and been
  // submitted. Freeing it earlier would make the mesh vanish one frame too soon, because a mesh
  // without an entry is skipped.
  free.free.push_back(id);
  image = capture(primitives, free);
  EXPECT_TRUE(close_to(pixel_at(image, 0, 0), rgba(red), 0)) << pixel_at(image, 0, 0);
  EXPECT_FALSE(painter->device_state->renderer->read()->textures.contains(id));
  image = capture(primitives);
  EXPECT_TRUE(close_to(pixel_at(image, 0, 0), stored(clear_color), 1)) << pixel_at(image, 0, 0);

  // A mesh whose texture was never made is skipped; the meshes after it still draw.
  const std::vector with_unknown{quad({{0, 0}, {20, 20}}, white, no_clip, {gui::TextureKind::managed, 99}),
                                 quad({{30, 0}, {40, 10}}, red)};
  // The frames so far used only texture 7, so the white texture is sent here for the first time.
  // Without it the red quad would be skipped as well.
  image = capture(with_unknown, white_texture_delta());
  EXPECT_TRUE(close_to(pixel_at(image, 5, 5), stored(clear_color), 1)) << pixel_at(image, 5, 5);
  EXPECT_TRUE(close_to(pixel_at(image, 35, 5), rgba(red), 1)) << pixel_at(image, 35, 5);
  gui::TexturesDelta free_unknown;
  free_unknown.free.push_back({gui::TextureKind::user, 5});
  (void)capture(with_unknown, free_unknown);  // freeing an id without an entry does nothing
}

TEST_P(Painter, AWholeImageSentAgainReplacesTheTextureAndSamplersAreShared) {
  const gui::TextureId first{gui::TextureKind::managed, 1}, second{gui::TextureKind::managed, 2},
      third{gui::TextureKind::managed, 3};
  gui::TexturesDelta delta;
  delta.set.push_back({first, {.image = gui::ColorImage::filled(4, 4, gui::Color32::from_rgb(255, 0, 0)),
                               .options = gui::TextureOptions::nearest()}});
  delta.set.push_back({second, {.image = gui::ColorImage::filled(1, 1, gui::Color32::from_rgb(0, 255, 0)),
                                .options = gui::TextureOptions::nearest()}});
  gui::TextureOptions with_mipmaps = gui::TextureOptions::nearest();
  // The only difference from the options of the other two textures. It must be part of what tells
  // samplers apart, so three textures end up with two samplers.
  with_mipmaps.mipmap_mode = gui::TextureFilter::linear;
  delta.set.push_back({third, {.image = gui::ColorImage::filled(1, 1, gui::Color32::from_rgb(0, 0, 255)),
                               .options = with_mipmaps}});
  const std::vector primitives{quad({{0, 0}, {10, 10}}, gui::Color32::white(), no_clip, first),
                               quad({{10, 0}, {20, 10}}, gui::Color32::white(), no_clip, second),
                               quad({{20, 0}, {30, 10}}, gui::Color32::white(), no_clip, third)};
  auto image = capture(primitives, delta);
  EXPECT_EQ(painter->device_state->renderer->read()->samplers.size(), 2u);  // equal options share one
  EXPECT_TRUE(close_to(pixel_at(image, 5, 5), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(close_to(pixel_at(image, 15, 5), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(close_to(pixel_at(image, 25, 5), {0, 0, 255, 255}, 0));

  const gpu::Texture old = painter->device_state->renderer->read()->textures.at(first).texture;
  gui::TexturesDelta again;
  // No position is given, so this is a whole image: the 4x4 texture gives way to one of 2x1 and is
  // not partly overwritten. Over the 10 pixels of the mesh each texel then covers 5, which puts x
  // = 2 on black and x = 7 on white.
  again.set.push_back({first, {.image = {.size = {2, 1}, .source_size = {2, 1},
                                         .pixels = {gui::Color32::from_rgb(0, 0, 0), gui::Color32::white()}},
                               .options = gui::TextureOptions::nearest()}});
  image = capture(primitives, again);
  const gpu::Texture replaced = painter->device_state->renderer->read()->textures.at(first).texture;
  EXPECT_FALSE(replaced == old);
  EXPECT_EQ(replaced.size(), (gpu::Extent3D{2, 1, 1}));
  EXPECT_TRUE(close_to(pixel_at(image, 2, 5), {0, 0, 0, 255}, 0)) << pixel_at(image, 2, 5);
  EXPECT_TRUE(close_to(pixel_at(image, 7, 5), {255, 255, 255, 255}, 0)) << pixel_at(image, 7, 5);
  // The new image has the same options as before, so it finds the existing sampler and the count
  // stays at 2.
  EXPECT_EQ(painter->device_state->renderer->read()->samplers.size(), 2u);
}

TEST_P(Painter, TheUniformBlockIsWrittenOnlyWhenItChanges) {
  const std::vector primitives{quad({{100, 100}, {200, 200}}, gui::Color32::from_rgb(255, 0, 0))};
  auto image = capture(primitives, white_texture_delta());
  EXPECT_TRUE(close_to(pixel_at(image, 150, 150), {255, 0, 0, 255}, 1));
  EXPECT_TRUE(close_to(pixel_at(image, 75, 75), stored(clear_color), 1));

  // Plant another screen size in the block behind the painter's back: an unchanged frame does not
  // write it again, so the rectangle comes out at half its size.
  const Locals planted{.screen_size = {1080.0f, 660.0f}, .dithering = 0, .predictable_texture_filtering = 0,
                       .white = 1.0f, .padding = 0};
  // The planted size is twice the real 540 x 330, so x = 100 lands at 100 / 1080 * 540 = 50 and x
  // = 200 at 100. Pixel 75 is then inside and 150 outside, the reverse of the first frame. A queue
  // write takes effect before command buffers submitted later, so the next frame reads it.
  painter->device_state->queue.write_buffer(painter->device_state->renderer->read()->uniform_buffer, 0,
                                            std::as_bytes(std::span(&planted, 1)));
  image = capture(primitives);
  EXPECT_TRUE(close_to(pixel_at(image, 75, 75), {255, 0, 0, 255}, 1)) << pixel_at(image, 75, 75);
  EXPECT_TRUE(close_to(pixel_at(image, 150, 150), stored(clear_color), 1)) << pixel_at(image, 150, 150);

  // Another scale changes the block, which is written again.
  image = capture(primitives, {}, 2.0f);
  // At scale 2 the mesh covers pixels 200 onwards. Had the planted block stayed, it would still
  // sit at 50 to 100 and this probe would show the clear colour.
  EXPECT_TRUE(close_to(pixel_at(image, 250, 250), {255, 0, 0, 255}, 1)) << pixel_at(image, 250, 250);
  EXPECT_TRUE(close_to(pixel_at(image, 150, 150), stored(clear_color), 1)) << pixel_at(image, 150, 150);
}

TEST_P(Painter, MeshBuffersGrowAndKeepEveryMeshInItsOwnRange) {
  // 300 small squares: 1,200 vertices and 1,800 indices, beyond the initial 1,024 vertices.
  std::vector<gui::ClippedPrimitive> primitives;
  for (int i = 0; i < 300; ++i) {
    // Thirty columns of 18 points fill the width of 540 exactly, and the ten rows end at 180. The
    // squares are 10 wide, so 8 points of background part them and no square hides a misplaced
    // neighbour.
    const float x = static_cast<float>(i % 30) * 18.0f, y = static_cast<float>(i / 30) * 18.0f;
    const auto shade = static_cast<std::uint8_t>(i % 250);
    primitives.push_back(quad({{x, y}, {x + 10, y + 10}}, gui::Color32::from_rgb(shade, 255 - shade, 7)));
  }
  auto image = capture(primitives, white_texture_delta());
  const auto& vertex_buffer = painter->device_state->renderer->read()->vertex_buffer;
  // A vertex takes 20 bytes, so 1,024 of them make the initial 20,480. The 1,200 needed here take
  // 24,000, which one doubling covers.
  EXPECT_EQ(vertex_buffer.capacity, 40960u);  // twice 20,480
  EXPECT_EQ(vertex_buffer.buffer.size(), 40960u);
  for (int i : {0, 1, 57, 150, 299}) {
    // Adding 5 aims at the middle of the square: i = 299 is column 29, row 9, so the probe is
    // (527, 167) and its shade is 299 - 250 = 49.
    const std::size_t x = static_cast<std::size_t>(i % 30) * 18 + 5, y = static_cast<std::size_t>(i / 30) * 18 + 5;
    const auto shade = i % 250;
    EXPECT_TRUE(close_to(pixel_at(image, x, y), {shade, 255 - shade, 7, 255}, 1)) << i << ": " << pixel_at(image, x, y);
  }

  // One mesh of 10,002 indices, more than twice the capacity: the buffer takes exactly its need.
  gui::Mesh big;
  big.texture_id = white_texture;
  big.vertices = {{{0, 0}, {0, 0}, gui::Color32::from_rgb(0, 0, 0)},
                  {{540, 0}, {0, 0}, gui::Color32::from_rgb(0, 0, 0)},
                  {{540, 330}, {0, 0}, gui::Color32::from_rgb(0, 0, 0)}};
  // The same opaque triangle 3,334 times over: many indices with only three vertices, so the index
  // buffer has to grow while the picture stays that of one triangle.
  for (int i = 0; i < 3334; ++i) big.indices.insert(big.indices.end(), {0, 1, 2});  // 10,002 indices
  const std::vector<gui::ClippedPrimitive> one{{.clip_rect = no_clip, .primitive = std::move(big)}};
  image = capture(one);
  // An index takes 4 bytes, so 10,002 of them need 40,008. Growth takes the larger of twice the
  // old capacity and the need: doubling won for the vertices above, the need wins here.
  EXPECT_EQ(painter->device_state->renderer->read()->index_buffer.capacity, 40008u);
  // The triangle fills the half above the diagonal from the top left to the bottom right corner.
  // At x = 500 the diagonal is near y = 305, so y = 20 is inside; at x = 20 it is near y = 12, so
  // y = 300 is outside.
  EXPECT_TRUE(close_to(pixel_at(image, 500, 20), {0, 0, 0, 255}, 1)) << pixel_at(image, 500, 20);
  EXPECT_TRUE(close_to(pixel_at(image, 20, 300), stored(clear_color), 1)) << pixel_at(image, 20, 300);
}

TEST_P(Painter, AFrameWhoseMeshesHoldNoIndexDrawsNothingOfTheFrameBefore) {
  auto image = capture(std::vector{quad({{0, 0}, {100, 100}}, gui::Color32::from_rgb(255, 0, 0))}, white_texture_delta());
  EXPECT_TRUE(close_to(pixel_at(image, 50, 50), {255, 0, 0, 255}, 1));

  // Vertices without indices: the ranges of the frame before must not be drawn with them.
  gui::Mesh without_indices;
  without_indices.texture_id = white_texture;
  // These vertices span the whole surface in green, so any index left over from the red quad would
  // show as green or red at the probes.
  without_indices.vertices = {{{0, 0}, {0, 0}, gui::Color32::from_rgb(0, 255, 0)},
                              {{540, 0}, {0, 0}, gui::Color32::from_rgb(0, 255, 0)},
                              {{540, 330}, {0, 0}, gui::Color32::from_rgb(0, 255, 0)},
                              {{0, 330}, {0, 0}, gui::Color32::from_rgb(0, 255, 0)}};
  const std::vector<gui::ClippedPrimitive> primitives{{.clip_rect = no_clip, .primitive = without_indices}};
  image = capture(primitives);
  for (const auto& [x, y] : {std::pair<std::size_t, std::size_t>{50, 50}, {300, 200}})
    EXPECT_TRUE(close_to(pixel_at(image, x, y), stored(clear_color), 1)) << pixel_at(image, x, y);
  // The mesh still gets a slice, an empty one, so slices and meshes stay paired one to one and
  // nothing of the frame before remains in the list.
  EXPECT_EQ(painter->device_state->renderer->read()->index_buffer.slices, (std::vector<ByteRange>{{0, 0}}));
}

// Fills its viewport with one colour through a pipeline of its own, made in prepare and found in
// the shared resources by paint; counts its calls.
constexpr std::string_view fill_shader = R"(
struct VertexOutput {
    @builtin(position) position: vec4<f32>,
};
var<private> corners: array<vec2<f32>, 3> = array<vec2<f32>, 3>(vec2<f32>(-1.0, -3.0), vec2<f32>(-1.0, 1.0), vec2<f32>(3.0, 1.0));
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOutput {
    var out: VertexOutput;
    out.position = vec4<f32>(corners[index], 0.0, 1.0);
    return out;
}
@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    return vec4<f32>(1.0, 1.0, 0.0, 1.0);
}
)";

// Resources are looked up by type, so a struct of its own keeps this pipeline from being mistaken
// for another render pipeline in the same store.
struct FillPipeline {
  gpu::RenderPipeline pipeline;
};

// A callback goes through prepare, after_prepare and paint in that order. What prepare puts into
// the resources is all that paint, which is const and gets them read-only, has to draw with. The
// counters show which stages the painter ran.
class Fill : public CustomPaint {
public:
  // Takes the painter's target format because a pipeline's colour target must match the attachment
  // of the render pass it is used in.
  explicit Fill(gpu::TextureFormat format) : m_format(format) {}
  std::vector<gpu::CommandBuffer> prepare(const gpu::Device& device, const gpu::Queue&, const FrameScreen& screen,
                                          gpu::CommandEncoder&, CallbackResources& resources) override {
    ++prepared;
    screen_size = screen.size_px;
    // Two primitives share this object and prepare runs for both; the second call finds the
    // pipeline of the first and makes none.
    if (!resources.get<FillPipeline>()) {
      const auto module = device.create_shader_module({.label = "fill", .wgsl = fill_shader});
      gpu::RenderPipelineDescriptor descriptor;
      descriptor.label = "fill";
      descriptor.vertex = {.module = module, .entry_point = "vs_main", .buffers = {}};
      descriptor.fragment = gpu::FragmentState{.module = module, .entry_point = "fs_main", .targets = {{.format = m_format}}};
      resources.insert(FillPipeline{device.create_render_pipeline(descriptor)});
    }
    std::vector<gpu::CommandBuffer> buffers;
    // Finishing an encoder without recording gives a valid, empty command buffer, so the frame
    // also carries one that comes from a callback.
    buffers.push_back(device.create_command_encoder({.label = "fill prepare"}).finish());
    return buffers;
  }
  std::vector<gpu::CommandBuffer> after_prepare(const gpu::Device&, const gpu::Queue&, gpu::CommandEncoder&,
                                                CallbackResources& resources) override {
    // Counts a call only if the pipeline is already there, so the total also proves that a prepare
    // came first.
    after_prepared += resources.get<FillPipeline>() ? 1 : 0;
    return {};
  }
  void paint(const CustomPaintInfo& info, gpu::RenderPassEncoder& pass, const CallbackResources& resources) const override {
    ++painted;
    last_viewport = info.viewport;
    // Dereferenced without a check: paint relies on prepare having run in the same frame. It also
    // leaves its own pipeline set, so the painter must set its own again before the next mesh.
    pass.set_pipeline(resources.get<FillPipeline>()->pipeline);
    // The three corners come from the vertex index, without a vertex buffer. Their triangle covers
    // the whole clip space square, so the viewport set by the painter alone decides which pixels
    // turn yellow.
    pass.draw(3, 1, 0, 0);
  }

  int prepared = 0, after_prepared = 0;
  // Mutable because paint is const but still has to record its calls.
  mutable int painted = 0;
  mutable gui::Rect last_viewport;
  std::array<std::uint32_t, 2> screen_size{};

private:
  gpu::TextureFormat m_format;
};

gui::ClippedPrimitive custom(gui::Rect rect, std::any payload) {
  return {.clip_rect = no_clip,
          .primitive = gui::PaintCallback{.rect = rect, .payload = std::make_shared<const std::any>(std::move(payload))}};
}

TEST_P(Painter, CustomPaintsDrawInTheirViewportAndTheMeshesAfterThemStillDraw) {
  // A std::any matches only the exact type stored in it, so this pointer to Fill is converted to
  // CustomPaintPayload wherever it becomes a payload below.
  const auto fill = std::make_shared<Fill>(painter->device_state->target_format);
  const gui::Color32 red = gui::Color32::from_rgb(255, 0, 0);
  const std::vector primitives{
      custom({{600, 10}, {700, 50}}, CustomPaintPayload(fill)),  // nothing left after clamping
      quad({{0, 200}, {50, 250}}, red),
      custom({{100, 20}, {150, 60}}, CustomPaintPayload(fill)),
      quad({{200, 200}, {300, 300}}, red),       // drawn with the viewport and pipeline set again
      custom({{0, 0}, {540, 330}}, std::string("another payload")),  // ignored
      custom({{400, 20}, {450, 60}}, std::shared_ptr<CustomPaint>()), // an empty one: ignored
  };
  const auto image = capture(primitives, white_texture_delta());
  // Both primitives that carry the fill are prepared, even the one at x 600 to 700, beyond the
  // width of 540. Only paint is left out for that one, hence 2, 2 and 1. The string and the empty
  // pointer reach none of the three.
  EXPECT_EQ(fill->prepared, 2);
  EXPECT_EQ(fill->after_prepared, 2);
  EXPECT_EQ(fill->painted, 1);
  EXPECT_EQ(fill->last_viewport, (gui::Rect{{100, 20}, {150, 60}}));
  EXPECT_EQ(fill->screen_size, (std::array<std::uint32_t, 2>{540, 330}));
  const Rgba yellow{255, 255, 0, 255};
  const Rgba background = stored(clear_color);
  struct Probe {
    std::size_t x, y;
    Rgba expected;
  };
  // Pixels (150, 40), (120, 60) and (99, 40) lie just outside the callback's rectangle and show
  // that the viewport confines the triangle. Red at (200, 200) shows the mesh state restored after
  // it, and (420, 40) that the empty payload drew nothing.
  for (const Probe& probe : {Probe{100, 20, yellow}, Probe{149, 59, yellow}, Probe{150, 40, background},
                             Probe{120, 60, background}, Probe{99, 40, background}, Probe{0, 200, rgba(red)},
                             Probe{49, 249, rgba(red)}, Probe{200, 200, rgba(red)}, Probe{299, 299, rgba(red)},
                             Probe{300, 250, background}, Probe{10, 10, background}, Probe{420, 40, background}})
    EXPECT_TRUE(close_to(pixel_at(image, probe.x, probe.y), probe.expected, 1))
        << "at " << probe.x << ", " << probe.y << ": " << pixel_at(image, probe.x, probe.y);
}

// The setup's own choice, Direct3D 12 and GL: the window lands on an adapter that can draw.
TEST(SetupBackEnds, AWindowLandsOnABackEndThatDraws) {
  TestWindow window;
  PainterConfig config = painter_config_defaults();
  config.gpu_setup.backends = gpu::Backends::dx12 | gpu::Backends::gl;
  GpuPainter painter(gui::ContextHandle(std::make_shared<gui::RepaintSchedule>()), std::move(config),
                     {.transparent = false, .multisampling = 0, .depth_buffer = 0, .stencil_buffer = 0, .dithering = true});
  ASSERT_TRUE(painter.attach_window(gui::ViewportId::root(), window.native()).has_value());
  const auto backend = painter.device_state->adapter.info().backend;
  // Direct3D 12 is expected only if it is both built in and able to draw on this machine;
  // otherwise the painter must have settled on GL, so the test holds with or without a working
  // Direct3D 12.
  const bool dx12_draws = backend_built(gpu::BackendType::dx12) && !backend_cannot_draw(gpu::Backends::dx12);
  EXPECT_EQ(backend, dx12_draws ? gpu::BackendType::dx12 : gpu::BackendType::gl);
  const std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 1.0f};
  painter.paint_frame(gui::ViewportId::root(), 1.0f, clear, {}, {}, {user_data(3)});
  // The capture arrives through a mapping callback. Waiting here lets it run before the captures
  // are taken; without the wait the event list could still be empty.
  painter.device_state->device.poll(gpu::PollType::wait);
  std::vector<gui::Event> events;
  painter.take_screen_captures(events);
  ASSERT_EQ(events.size(), 1u);
  // Opaque black is stored as the same bytes in linear and sRGB formats, so the expected value
  // needs no conversion.
  EXPECT_EQ(rgba(std::get<gui::ScreenshotEvent>(events[0]).image->pixels.at(0)), (Rgba{0, 0, 0, 255}));
}

// A TEST_P suite runs only once it is instantiated, so a new fixture class needs a line of its own
// here.
INSTANTIATE_TEST_SUITE_P(Backends, Painter, ::testing::ValuesIn(backend_cases), case_name);
INSTANTIATE_TEST_SUITE_P(Backends, Dithered, ::testing::ValuesIn(backend_cases), case_name);

}  // namespace
