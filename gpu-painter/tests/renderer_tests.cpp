// The renderer's rules that need no GPU: target formats and fragment entries, the pipeline's
// description, the uniform block, buffer growth, scissor and custom-paint rectangles, labels and
// samplers.
#include "gpu-painter/src/lib.hpp"
#include "gpu-painter/src/renderer.hpp"
#include "gpu-painter/src/shaders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gpu_painter {
namespace {

using gpu::TextureFormat;

// A plain 8-bit format wins wherever it stands in the list: {rgba16_float, bgra8_unorm} gives
// bgra8_unorm although the float format comes first. With two plain formats on offer the earlier
// one wins, and with neither the list's first entry is taken, be it an srgb or a float format.
TEST(ChooseTargetFormat, FirstPlainEightBitFormatElseTheFirst) {
  struct Case {
    // The order counts, because both the search and the fallback go by position.
    std::vector<TextureFormat> formats;
    TextureFormat chosen;
    const char* entry;
  };
  const Case cases[] = {
      {{TextureFormat::bgra8_unorm_srgb, TextureFormat::bgra8_unorm}, TextureFormat::bgra8_unorm,
       "fs_main_gamma_framebuffer"},
      {{TextureFormat::rgba8_unorm_srgb}, TextureFormat::rgba8_unorm_srgb, "fs_main_linear_framebuffer"},
      {{TextureFormat::rgba16_float, TextureFormat::bgra8_unorm}, TextureFormat::bgra8_unorm,
       "fs_main_gamma_framebuffer"},
      {{TextureFormat::rgba16_float}, TextureFormat::rgba16_float, "fs_main_wide_framebuffer"},
      {{TextureFormat::rgba8_unorm, TextureFormat::bgra8_unorm}, TextureFormat::rgba8_unorm,
       "fs_main_gamma_framebuffer"},
      {{TextureFormat::bgra8_unorm_srgb, TextureFormat::rgba16_float}, TextureFormat::bgra8_unorm_srgb,
       "fs_main_linear_framebuffer"},
  };
  for (const Case& c : cases) {
    const auto chosen = choose_target_format(c.formats);
    // The result is dereferenced next, so a missing value has to end the test here instead of
    // merely being recorded.
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, c.chosen) << gpu::format_name(c.chosen);
    // The entry follows from the chosen format alone, not from what else was offered. The last
    // case has a float format in its list and still expects the linear entry, because the srgb
    // format was chosen.
    EXPECT_STREQ(fragment_entry_for(*chosen), c.entry);
  }
  // An empty list leaves nothing to fall back to, so it is the one input here that gives an error
  // instead of a format.
  const auto none = choose_target_format({});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), PainterError::no_surface_format);
}

// An opaque window gets automatic even when blending modes are on offer. A transparent one takes
// premultiplied before postmultiplied, and an offered automatic in front of postmultiplied does
// not win. When neither blending mode is there, as with {opaque, inherit} or an empty list, the
// answer is automatic again.
TEST(ChooseAlphaMode, OnlyATransparentWindowLooksAtTheSurface) {
  using enum gpu::CompositeAlphaMode;
  struct Case {
    bool transparent;
    std::vector<gpu::CompositeAlphaMode> offered;
    gpu::CompositeAlphaMode chosen;
  };
  const Case cases[] = {
      {false, {premultiplied, postmultiplied}, automatic},
      {true, {opaque, premultiplied, postmultiplied}, premultiplied},
      {true, {automatic, postmultiplied}, postmultiplied},
      {true, {opaque, inherit}, automatic},
      {true, {}, automatic},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_alpha_mode(c.transparent, c.offered), c.chosen);
}

// One options object is changed between two calls, so each optional part is seen both absent and
// present: first no depth format and 0 samples, then a depth-stencil format and 4 samples. The
// target format changes as well, which moves the fragment entry from gamma to wide.
TEST(RenderPipeline, DescriptionFollowsTheOptions) {
  RenderOptions options{.depth_format = std::nullopt, .msaa_samples = 0, .dithering = true};
  auto descriptor = render_pipeline_descriptor({}, {}, options, TextureFormat::bgra8_unorm);
  EXPECT_EQ(descriptor.label, "ui_pipeline");
  EXPECT_EQ(descriptor.vertex.entry_point, "vs_main");
  ASSERT_EQ(descriptor.vertex.buffers.size(), 1u);
  const auto& layout = descriptor.vertex.buffers[0];
  // The 20 bytes are 8 for each of the first two attributes and 4 for the packed uint32, which
  // gives the offsets 0, 8 and 16. The vertex cases of the buffer growth test count with the same
  // 20.
  EXPECT_EQ(layout.array_stride, 20u);
  ASSERT_EQ(layout.attributes.size(), 3u);
  EXPECT_EQ(layout.attributes[0].format, gpu::VertexFormat::float32x2);
  EXPECT_EQ(layout.attributes[1].offset, 8u);
  EXPECT_EQ(layout.attributes[1].shader_location, 1u);
  EXPECT_EQ(layout.attributes[2].format, gpu::VertexFormat::uint32);
  EXPECT_EQ(layout.attributes[2].offset, 16u);
  EXPECT_EQ(descriptor.multisample.count, 1u);  // 0 samples is one
  EXPECT_FALSE(descriptor.depth_stencil.has_value());
  // With culling off, triangles of both windings are drawn, so the front face setting discards
  // nothing.
  EXPECT_EQ(descriptor.primitive.cull_mode, gpu::CullMode::none);
  EXPECT_EQ(descriptor.primitive.front_face, gpu::FrontFace::ccw);
  ASSERT_TRUE(descriptor.fragment.has_value());
  EXPECT_EQ(descriptor.fragment->entry_point, "fs_main_gamma_framebuffer");
  ASSERT_EQ(descriptor.fragment->targets.size(), 1u);
  const auto& target = descriptor.fragment->targets[0];
  EXPECT_EQ(target.format, TextureFormat::bgra8_unorm);
  ASSERT_TRUE(target.blend.has_value());
  // A source factor of one means the shader's colour is already multiplied by its alpha: result =
  // source + target * (1 - source alpha). White at alpha 0.5 arrives as 0.5, and over a target of
  // 0.2 it gives 0.5 + 0.2 * 0.5 = 0.6. A source factor of src_alpha would apply the alpha twice.
  EXPECT_EQ(target.blend->color, (gpu::BlendComponent{gpu::BlendOperation::add, gpu::BlendFactor::one,
                                                       gpu::BlendFactor::one_minus_src_alpha}));
  // Coverage adds up without passing 1: alpha 0.5 over a target alpha of 0.5 gives 0.5 * (1 - 0.5)
  // + 0.5 = 0.75, and a target already at 1 stays at 1.
  EXPECT_EQ(target.blend->alpha, (gpu::BlendComponent{gpu::BlendOperation::add, gpu::BlendFactor::one_minus_dst_alpha,
                                                       gpu::BlendFactor::one}));
  EXPECT_EQ(target.write_mask, gpu::ColorWriteMask::all);

  options.msaa_samples = 4;
  options.depth_format = TextureFormat::depth24_plus_stencil8;
  descriptor = render_pipeline_descriptor({}, {}, options, TextureFormat::rgba16_float);
  EXPECT_EQ(descriptor.multisample.count, 4u);
  ASSERT_TRUE(descriptor.depth_stencil.has_value());
  EXPECT_EQ(descriptor.depth_stencil->format, TextureFormat::depth24_plus_stencil8);
  // The depth state is there because a pipeline must name the depth format of the pass it draws
  // in. Writes off, a compare of always and zero stencil masks mean that drawing neither tests
  // against nor changes what others left in that attachment.
  EXPECT_FALSE(descriptor.depth_stencil->depth_write_enabled);
  EXPECT_EQ(descriptor.depth_stencil->depth_compare, gpu::CompareFunction::always);
  EXPECT_EQ(descriptor.depth_stencil->stencil_read_mask, 0u);
  EXPECT_EQ(descriptor.depth_stencil->stencil_write_mask, 0u);
  EXPECT_EQ(descriptor.fragment->entry_point, "fs_main_wide_framebuffer");
}

TEST(UniformBlock, InitialAndFrameValues) {
  const RenderOptions dithered{.dithering = true};
  const Locals initial = initial_locals(dithered);
  // Before a frame there is no known size, so the screen size starts at zero while the options are
  // already filled in.
  EXPECT_EQ(initial.screen_size[0], 0.0f);
  EXPECT_EQ(initial.dithering, 1u);
  EXPECT_EQ(initial.predictable_texture_filtering, 0u);
  EXPECT_EQ(initial.white, 1.0f);

  // The block holds the size in points, not pixels: 540 / 1.5 = 360 and 330 / 1.5 = 220.
  const Locals frame = frame_locals({.size_px = {540, 330}, .pixels_per_point = 1.5f}, RenderOptions{});
  EXPECT_EQ(frame.screen_size[0], 360.0f);
  EXPECT_EQ(frame.screen_size[1], 220.0f);
  EXPECT_EQ(frame.dithering, 0u);
  // White is 1 even in a frame with default options, and this alone makes the block differ from a
  // zeroed one, whatever the screen size is.
  EXPECT_EQ(frame.white, 1.0f);
  EXPECT_EQ(frame.padding, 0u);

  // The renderer starts from zero, which no frame writes, so the first frame always writes.
  EXPECT_FALSE(frame == Locals{});
  // Equal inputs must give equal blocks, or comparing with the last written block could not tell
  // that a write can be skipped.
  EXPECT_TRUE(frame == frame_locals({.size_px = {540, 330}, .pixels_per_point = 1.5f}, RenderOptions{}));
}

// A need above the capacity gives the larger of twice the capacity and the need itself. 4,000
// indices need 16,000 bytes, more than 12,288 but less than 24,576, so the buffer doubles; 10,000
// indices need 40,000, which doubling would not reach. A need equal to the capacity still fits.
TEST(MeshBufferGrowth, DoublesOrTakesTheExactNeed) {
  struct Case {
    std::uint64_t capacity, required, grown;
  };
  const Case cases[] = {
      {12288, 4000 * 4, 24576},      // 4,000 indices: twice the capacity
      {12288, 10000 * 4, 40000},     // 10,000 indices: exactly their need
      {12288, 12288, 12288},         // fits
      {12288, 4, 12288},             // never shrinks
      {20480, 1025 * 20, 40960},     // vertices likewise
      {20480, 3000 * 20, 60000},
  };
  for (const Case& c : cases) EXPECT_EQ(grown_capacity(c.capacity, c.required), c.grown) << c.required;
  // In elements, 12,288 bytes are 3,072 indices of 4 bytes and 20,480 bytes are 1,024 vertices of
  // 20 bytes, so the case with 1,025 vertices is the smallest count that has to grow.
  EXPECT_EQ(initial_index_buffer_bytes, 12288u);
  EXPECT_EQ(initial_vertex_buffer_bytes, 20480u);
}

// Both corners are scaled to pixels, rounded and clamped to the target, and the size is the
// difference of the rounded corners. From 2.5 to 10 gives 3 to 10, so a width of 7; from 0.6 to
// 329.4 gives 1 to 329, so a height of 328. A maximum below the minimum counts as equal to it,
// which gives size 0 and not a wrapped unsigned number.
TEST(PixelClipRect, RoundsClampsAndSaturates) {
  // In C++ converting NaN, an infinity or a float too large for the integer type is undefined, so
  // such values need a defined answer. The finite 1e10 and 5e9 belong here too, as both lie above
  // the 32-bit limit of 4,294,967,295.
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    // The clip is given in points and ppp scales it: {10, 20} to {30, 40} at 2 becomes 20, 40 to
    // 60, 80, a 40 by 40 rectangle.
    gui::Rect clip;
    float ppp;
    // Position and size, not two corners. An empty result keeps its position inside or on the edge
    // of the target, such as x = 540 with width 0 on a target 540 wide.
    PixelRect expected;
  };
  const std::array<std::uint32_t, 2> size = {540, 330};
  const Case cases[] = {
      {{{-10, -10}, {1e10f, 1e10f}}, 1.0f, {0, 0, 540, 330}},
      {{{2.5f, 2.5f}, {10, 10}}, 1.0f, {3, 3, 7, 7}},
      {{{-2.5f, -2.5f}, {10, 10}}, 1.0f, {0, 0, 10, 10}},
      {{{10, 20}, {30, 40}}, 2.0f, {20, 40, 40, 40}},
      {{{600, 10}, {700, 20}}, 1.0f, {540, 10, 0, 10}},     // outside on the right
      {{{10, 10}, {10, 50}}, 1.0f, {10, 10, 0, 40}},        // zero width
      {{{50, 50}, {10, 10}}, 1.0f, {50, 50, 0, 0}},         // max below min
      {{{-inf, -inf}, {inf, inf}}, 1.0f, {0, 0, 540, 330}}, // everything
      {{{nan, nan}, {nan, nan}}, 1.0f, {0, 0, 0, 0}},
      {{{0.4f, 0.6f}, {539.5f, 329.4f}}, 1.0f, {0, 1, 540, 328}},
      {{{1, 1}, {5e9f, 5e9f}}, 1.0f, {1, 1, 539, 329}},
  };
  for (const Case& c : cases) {
    const PixelRect got = pixel_clip_rect(c.clip, c.ppp, size);
    EXPECT_EQ(got, c.expected) << c.clip.min.x << "," << c.clip.min.y << " " << c.clip.max.x << "," << c.clip.max.y
                               << " -> " << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
}

// The scaling, rounding and clamping match the clip rectangle's, but an area without pixels gives
// no viewport at all instead of one of size 0. From 600 to 700 both ends clamp to 540, so nothing
// is left to paint. From {-2.5, 2.5} to {7.5, 9.4} the corners become 0, 3 and 8, 9, which is 8 by
// 6.
TEST(CustomPaintViewport, ClampedToTheTarget) {
  struct Case {
    gui::Rect rect;
    float ppp;
    std::optional<PixelViewport> expected;
  };
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const std::array<std::uint32_t, 2> size = {540, 330};
  const Case cases[] = {
      {{{10, 20}, {110, 70}}, 1.0f, PixelViewport{10, 20, 100, 50}},
      {{{10, 20}, {110, 70}}, 2.0f, PixelViewport{20, 40, 200, 100}},
      {{{-50, -50}, {20, 30}}, 1.0f, PixelViewport{0, 0, 20, 30}},
      {{{500, 300}, {900, 900}}, 1.0f, PixelViewport{500, 300, 40, 30}},
      {{{-2.5f, 2.5f}, {7.5f, 9.4f}}, 1.0f, PixelViewport{0, 3, 8, 6}},
      {{{600, 10}, {700, 20}}, 1.0f, std::nullopt},  // right of the target
      {{{10, 10}, {10, 20}}, 1.0f, std::nullopt},    // zero width
      {{{30, 30}, {20, 20}}, 1.0f, std::nullopt},    // inverted
      {{{nan, nan}, {nan, nan}}, 1.0f, std::nullopt},
      {{{-1e20f, -1e20f}, {1e20f, 1e20f}}, 1.0f, PixelViewport{0, 0, 540, 330}},
  };
  // Comparing optionals checks presence and value together, so an unexpected viewport fails as
  // well as a wrong one.
  for (const Case& c : cases) EXPECT_EQ(custom_paint_viewport(c.rect, c.ppp, size), c.expected) << c.rect.min.x;
}

// The kind is part of a texture's label, so a managed and a user texture with the same number can
// be told apart.
TEST(TextureLabels, IdsAndSamplers) {
  EXPECT_EQ(texture_label({gui::TextureKind::managed, 3}), "ui_texid_Managed(3)");
  EXPECT_EQ(texture_label({gui::TextureKind::user, 0}), "ui_texid_User(0)");
  EXPECT_EQ(sampler_label(gui::TextureOptions::linear()), "ui sampler (mag: Linear, min Linear)");
  EXPECT_EQ(sampler_label(gui::TextureOptions::nearest()), "ui sampler (mag: Nearest, min Nearest)");
  // Only a mixed pair shows the order: the first filter is for magnification, the second for
  // minification.
  EXPECT_EQ(sampler_label({gui::TextureFilter::linear, gui::TextureFilter::nearest}),
            "ui sampler (mag: Linear, min Nearest)");
}

// The three cases run through the three wrap modes and set the two filters apart in both
// directions, so a swapped pair would fail.
TEST(Samplers, FromTextureOptions) {
  struct Case {
    gui::TextureOptions options;
    gpu::FilterMode mag, min;
    gpu::AddressMode address;
  };
  const Case cases[] = {
      {gui::TextureOptions::linear(), gpu::FilterMode::linear, gpu::FilterMode::linear, gpu::AddressMode::clamp_to_edge},
      {{gui::TextureFilter::nearest, gui::TextureFilter::linear, gui::TextureWrapMode::repeat},
       gpu::FilterMode::nearest, gpu::FilterMode::linear, gpu::AddressMode::repeat},
      {{gui::TextureFilter::linear, gui::TextureFilter::nearest, gui::TextureWrapMode::mirrored_repeat,
        gui::TextureFilter::linear},
       gpu::FilterMode::linear, gpu::FilterMode::nearest, gpu::AddressMode::mirror_repeat},
  };
  for (const Case& c : cases) {
    const gpu::SamplerDescriptor sampler = sampler_descriptor_for(c.options);
    EXPECT_EQ(sampler.mag_filter, c.mag);
    EXPECT_EQ(sampler.min_filter, c.min);
    // The options carry a single wrap mode, which applies to both axes of a 2D texture. The third
    // axis stays clamped.
    EXPECT_EQ(sampler.address_mode_u, c.address);
    EXPECT_EQ(sampler.address_mode_v, c.address);
    EXPECT_EQ(sampler.address_mode_w, gpu::AddressMode::clamp_to_edge);
    EXPECT_EQ(sampler.mipmap_filter, gpu::MipmapFilterMode::nearest);  // the mipmap mode only keys the cache
    EXPECT_EQ(sampler.lod_min_clamp, 0.0f);
    // A range of 0 to 32 restricts no level in practice: a texture 8,192 texels wide has 14 mip
    // levels.
    EXPECT_EQ(sampler.lod_max_clamp, 32.0f);
    // An undefined compare makes this an ordinary filtering sampler, not a comparison sampler for
    // depth textures.
    EXPECT_EQ(sampler.compare, gpu::CompareFunction::undefined);
    EXPECT_EQ(sampler.max_anisotropy, 1u);
    EXPECT_EQ(sampler.label, sampler_label(c.options));
  }
}

// The names searched for are those the pipeline description asks for, so renaming an entry in the
// shader alone fails here without a device.
TEST(Shaders, EmbeddedFromTheShaderFiles) {
  EXPECT_NE(ui_shader_source().find("fn fs_main_gamma_framebuffer"), std::string_view::npos);
  EXPECT_NE(ui_shader_source().find("fn vs_main"), std::string_view::npos);
  // The copy shader reads by texel with textureLoad, which needs no sampler.
  EXPECT_NE(texture_copy_shader_source().find("textureLoad(r_color"), std::string_view::npos);
}

}  // namespace
}  // namespace gpu_painter
