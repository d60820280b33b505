// Drawing on each back end with the painter's own shaders: premultiplied blending against values
// computed here, sampled texture writes, every sampler mode at known coordinates, scissor and
// viewport rectangles, the sRGB path and the capture copy shader; and one scene compared across
// the back ends.
#include "platform/gpu/tests/support.hpp"

#include "platform/gpu/wgsl/painter_shaders.hpp"

#include <cmath>
#include <iostream>

namespace {

using namespace gpu_test;
using gpu::BufferUsage;
using gpu::TextureFormat;
using gpu::TextureUsage;

// One vertex of the painter's meshes: position in points, texture coordinate, RGBA bytes.
struct Vertex {
  // Field order and sizes are the vertex buffer layout: position at byte 0, texture coordinate at
  // 8, colour at 16. The pipelines below write these offsets by hand, so a change here must be
  // made there too.
  float x, y, u, v;
  std::uint32_t color;
};
// The pipelines give the stride as a literal 20, so padding or a new field has to stop the build
// here.
static_assert(sizeof(Vertex) == 20);

// Red is the lowest byte: rgba(100, 50, 0, 128) is 0x80003264. Arguments must lie in 0 to 255,
// because a larger one would run into the next channel.
constexpr std::uint32_t rgba(int r, int g, int b, int a) {
  return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
}

// Indices count from the mesh's own first vertex. paint binds each mesh at its own place in a
// shared buffer, so they need no shifting there.
struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
};

// An axis-aligned rectangle as two triangles; uv from (u0, v0) at the top left to (u1, v1).
void add_rect(Mesh& mesh, float x0, float y0, float x1, float y1, std::uint32_t color, float u0 = 0, float v0 = 0, float u1 = 1,
              float v1 = 1) {
  // Read before the vertices are added, so a second rectangle in the same mesh gets the indices 4
  // to 7.
  const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
  mesh.vertices.push_back({x0, y0, u0, v0, color});
  mesh.vertices.push_back({x1, y0, u1, v0, color});
  mesh.vertices.push_back({x1, y1, u1, v1, color});
  mesh.vertices.push_back({x0, y1, u0, v1, color});
  // The triangles 0, 1, 2 and 0, 2, 3 share the diagonal from top left to bottom right. A pixel on
  // it belongs to one triangle only, so a translucent rectangle isn't blended twice there.
  for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + i);
}

// Copied byte for byte into the uniform buffer, so the order and types of these fields have to
// stay in step with the shader's block.
struct Locals {
  float screen_width, screen_height;
  std::uint32_t dithering, predictable_texture_filtering;
  float white;
  // Brings the five used values, 20 bytes, up to the 24 that the bind group layout sets as minimum
  // size.
  std::uint32_t padding;
};
// The same 24 appears as a literal in the uniform layout and in the buffer size, and all of them
// must change together.
static_assert(sizeof(Locals) == 24);

// The painter's render state, made as the painter makes it.
class UiRenderer {
public:
  // Holds the Gpu by reference, so it must outlive the renderer. The pipeline is built for one
  // colour format; a texture passed to paint must have it, which target() provides.
  UiRenderer(const Gpu& gpu, TextureFormat format) : m_gpu(gpu), m_format(format) {
    const auto& device = gpu.device;
    m_module = device.create_shader_module({.label = "ui", .wgsl = ui_wgsl});
    m_uniform_layout = device.create_bind_group_layout(
        {.label = "ui_uniform_bind_group_layout",
         .entries = {{.binding = 0,
                      .visibility = gpu::ShaderStage::vertex | gpu::ShaderStage::fragment,
                      .type = gpu::BufferBindingLayout{.min_binding_size = 24}}}});
    m_texture_layout = device.create_bind_group_layout(
        {.label = "ui_texture_bind_group_layout",
         .entries = {{.binding = 0, .visibility = gpu::ShaderStage::fragment, .type = gpu::TextureBindingLayout{}},
                     {.binding = 1, .visibility = gpu::ShaderStage::fragment, .type = gpu::SamplerBindingLayout{}}}});
    const auto layout = device.create_pipeline_layout({.label = "ui_pipeline_layout", .bind_group_layouts = {m_uniform_layout, m_texture_layout}});
    // Picks the fragment entry point. An sRGB format encodes when it is written, so the shader has
    // to put out linear values; any other format stores the gamma values as they come.
    const bool srgb = gpu::format_info(format).srgb;
    // The source colour factor is one because mesh colours arrive already multiplied by their
    // alpha. Alpha accumulates: 0.5 over 0.5 gives 0.5 * (1 - 0.5) + 0.5 = 0.75.
    const gpu::BlendState premultiplied{
        .color = {.operation = gpu::BlendOperation::add, .src_factor = gpu::BlendFactor::one, .dst_factor = gpu::BlendFactor::one_minus_src_alpha},
        .alpha = {.operation = gpu::BlendOperation::add, .src_factor = gpu::BlendFactor::one_minus_dst_alpha, .dst_factor = gpu::BlendFactor::one}};
    m_pipeline = device.create_render_pipeline(
        {.label = "ui_pipeline",
         .layout = layout,
         .vertex = {.module = m_module,
                    .entry_point = "vs_main",
                    .buffers = {{.array_stride = 20,
                                 .attributes = {{.format = gpu::VertexFormat::float32x2, .offset = 0, .shader_location = 0},
                                                {.format = gpu::VertexFormat::float32x2, .offset = 8, .shader_location = 1},
                                                {.format = gpu::VertexFormat::uint32, .offset = 16, .shader_location = 2}}}}},
         .primitive = {.front_face = gpu::FrontFace::ccw, .cull_mode = gpu::CullMode::none},
         .fragment = gpu::FragmentState{.module = m_module,
                                        .entry_point = srgb ? "fs_main_linear_framebuffer" : "fs_main_gamma_framebuffer",
                                        .targets = {{.format = format, .blend = premultiplied}}}});
    // One buffer and one bind group serve every paint; write_locals refills the contents with the
    // screen size.
    m_uniforms = device.create_buffer({.label = "ui_uniform_buffer", .size = 24, .usage = BufferUsage::uniform | BufferUsage::copy_dst});
    m_uniform_group = device.create_bind_group(
        {.label = "ui_uniform_bind_group", .layout = m_uniform_layout, .entries = {{.binding = 0, .resource = gpu::BufferBinding{.buffer = m_uniforms}}}});
  }

  // A texture of w x h RGBA bytes with a bind group for the sampler.
  gpu::BindGroup texture_group(const gpu::Texture& texture, const gpu::SamplerDescriptor& sampler) const {
    return m_gpu.device.create_bind_group({.label = "ui_texid",
                                           .layout = m_texture_layout,
                                           .entries = {{.binding = 0, .resource = texture.create_view()},
                                                       {.binding = 1, .resource = m_gpu.device.create_sampler(sampler)}}});
  }
  // `pixels` must hold width * height * 4 bytes with no padding between rows, since the row length
  // passed on is width * 4.
  gpu::Texture texture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) const {
    auto texture = m_gpu.device.create_texture({.label = "ui_texid_test",
                                                .size = {width, height, 1},
                                                .format = TextureFormat::rgba8_unorm,
                                                .usage = TextureUsage::texture_binding | TextureUsage::copy_dst});
    m_gpu.queue.write_texture({.texture = texture}, std::as_bytes(std::span(pixels)), {.bytes_per_row = width * 4}, {width, height, 1});
    return texture;
  }
  // Solid shapes use the same textured pipeline: a single white texel multiplies the vertex colour
  // by one, whatever the texture coordinates are.
  gpu::BindGroup white_group() const { return texture_group(texture(1, 1, {255, 255, 255, 255}), {}); }

  // Takes the renderer's format so that it fits the pipeline, and copy_src so that read_texture
  // can copy it out.
  gpu::Texture target(std::uint32_t width, std::uint32_t height) const {
    return m_gpu.device.create_texture({.label = "target",
                                        .size = {width, height, 1},
                                        .format = m_format,
                                        .usage = TextureUsage::render_attachment | TextureUsage::copy_src | TextureUsage::texture_binding});
  }

  // The mesh is borrowed and has to stay alive until paint returns. Without a scissor or a
  // viewport, paint uses the whole target.
  struct Draw {
    const Mesh* mesh;
    gpu::BindGroup group;
    std::optional<std::array<std::uint32_t, 4>> scissor;
    std::optional<std::array<float, 4>> viewport;  // also the screen size in points
  };

  // Packs all meshes into one vertex and one index buffer, then records a single pass. Draws run
  // in the order given, so a later one blends over an earlier one. The buffers are made afresh on
  // each call, while the uniform buffer is shared between calls.
  void paint(const gpu::Texture& target, gpu::Color clear, const std::vector<Draw>& draws) {
    const auto& device = m_gpu.device;
    std::size_t vertex_bytes = 0, index_bytes = 0;
    for (const auto& draw : draws) {
      vertex_bytes += draw.mesh->vertices.size() * sizeof(Vertex);
      index_bytes += draw.mesh->indices.size() * 4;
    }
    const auto vertices = device.create_buffer({.label = "ui_vertex_buffer", .size = vertex_bytes, .usage = BufferUsage::vertex | BufferUsage::copy_dst});
    const auto indices = device.create_buffer({.label = "ui_index_buffer", .size = index_bytes, .usage = BufferUsage::index | BufferUsage::copy_dst});
    {
      // Both areas live only in this inner block, so they are gone before the pass is recorded and
      // submitted.
      auto vertex_area = m_gpu.queue.write_buffer_with(vertices, 0, vertex_bytes);
      auto index_area = m_gpu.queue.write_buffer_with(indices, 0, index_bytes);
      // Byte offsets into the two buffers. Meshes lie one after another in draw order, without
      // gaps.
      std::size_t v = 0, i = 0;
      for (const auto& draw : draws) {
        std::memcpy(vertex_area->data().data() + v, draw.mesh->vertices.data(), draw.mesh->vertices.size() * sizeof(Vertex));
        std::memcpy(index_area->data().data() + i, draw.mesh->indices.data(), draw.mesh->indices.size() * 4);
        v += draw.mesh->vertices.size() * sizeof(Vertex);
        i += draw.mesh->indices.size() * 4;
      }
    }
    auto encoder = device.create_command_encoder({.label = "encoder"});
    const gpu::RenderPassColorAttachment attachment{.view = target.create_view(), .clear_value = clear};
    auto pass = encoder.begin_render_pass({.label = "ui_render", .color_attachments = {&attachment, 1}});
    // Steps through the draws just as the copy loop did, so each offset meets its own mesh. After
    // one rectangle of 4 vertices and 6 indices, the next draw starts at vertex byte 80 and index
    // byte 24.
    std::uint64_t v = 0, i = 0;
    // No usable viewport has a size of -1, so the first draw always differs from this and writes
    // the uniforms.
    std::optional<std::array<float, 4>> last_viewport{std::array<float, 4>{-1, -1, -1, -1}};
    for (const auto& draw : draws) {
      // By default the viewport is the whole target, which makes one point equal to one pixel.
      const auto viewport = draw.viewport.value_or(std::array<float, 4>{0, 0, float(target.width()), float(target.height())});
      if (viewport != last_viewport) {
        // Each viewport has its own screen size: submit the uniform write with its own pass order.
        write_locals(viewport[2], viewport[3]);
        last_viewport = viewport;
      }
      pass.set_viewport(viewport[0], viewport[1], viewport[2], viewport[3], 0, 1);
      pass.set_pipeline(m_pipeline);
      pass.set_bind_group(0, m_uniform_group);
      // The pass keeps its scissor from draw to draw, so a draw without one has to set the full
      // target again or it would be cut by the previous draw's rectangle.
      const auto scissor = draw.scissor.value_or(std::array<std::uint32_t, 4>{0, 0, target.width(), target.height()});
      pass.set_scissor_rect(scissor[0], scissor[1], scissor[2], scissor[3]);
      pass.set_bind_group(1, draw.group);
      const auto vsize = draw.mesh->vertices.size() * sizeof(Vertex), isize = draw.mesh->indices.size() * 4;
      // Binding at the byte offset makes the mesh's first vertex number 0 for this draw, which is
      // what its indices assume.
      pass.set_index_buffer(indices, gpu::IndexFormat::uint32, i, isize);
      pass.set_vertex_buffer(0, vertices, v, vsize);
      pass.draw_indexed(static_cast<std::uint32_t>(draw.mesh->indices.size()));
      v += vsize;
      i += isize;
    }
    // The pass has to end before the encoder can be finished, and nothing runs on the GPU until
    // the submission.
    pass.end();
    m_gpu.queue.submit(encoder.finish());
  }

private:
  // Uniform writes land before the next submission: one screen size per painted frame.
  void write_locals(float width, float height) {
    // The dithering and filtering fields are zero, and the expected values in the tests are plain
    // arithmetic without either.
    const Locals locals{width, height, 0, 0, 1.0f, 0};
    m_gpu.queue.write_buffer(m_uniforms, 0, std::as_bytes(std::span(&locals, 1)));
  }

  const Gpu& m_gpu;
  TextureFormat m_format;
  gpu::ShaderModule m_module;
  gpu::BindGroupLayout m_uniform_layout, m_texture_layout;
  gpu::RenderPipeline m_pipeline;
  gpu::Buffer m_uniforms;
  gpu::BindGroup m_uniform_group;
};

// Clamps first, because a blended sum may pass 1 and a cast from above 255 would wrap. 0.5 becomes
// 127.5, which lround takes to 128.
std::uint8_t unorm8(double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

// The painter's blend on the CPU: colour one / one-minus-source-alpha, alpha
// one-minus-destination-alpha / one.
Rgba blend(std::uint32_t source, Rgba destination) {
  // The shift binds tighter than the mask, so each channel is moved down and then cut to 8 bits.
  // The top byte needs no mask.
  const double s[4] = {(source & 255) / 255.0, (source >> 8 & 255) / 255.0, (source >> 16 & 255) / 255.0, (source >> 24) / 255.0};
  const double d[4] = {destination.r / 255.0, destination.g / 255.0, destination.b / 255.0, destination.a / 255.0};
  // Take rgba(100, 50, 0, 128) over (51, 102, 153, 204). Red is 100 + 51 * (1 - 128/255) = 125.4,
  // stored as 125; alpha is 128 * (1 - 0.8) + 204 = 229.6, stored as 230.
  return {unorm8(s[0] + d[0] * (1 - s[3])), unorm8(s[1] + d[1] * (1 - s[3])), unorm8(s[2] + d[2] * (1 - s[3])),
          unorm8(s[3] * (1 - d[3]) + d[3])};
}

class Drawing : public OnEachBackend {
protected:
  void SetUp() override {
    OnEachBackend::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before gpu is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // A back end that can't draw gives its reason and counts as skipped, not failed.
    if (const auto why = drawing_refused(gpu)) GTEST_SKIP() << GetParam().name << ": " << *why;
  }
};

TEST_P(Drawing, PremultipliedBlendingMatchesTheCpu) {
  // A row of 37 pixels is 148 bytes, no multiple of 256, so the read-back has padding to remove,
  // and a mix-up of width and height shows as well.
  constexpr std::uint32_t width = 37, height = 23;
  UiRenderer ui(gpu, TextureFormat::rgba8_unorm);
  const auto target = ui.target(width, height);
  const gpu::Color clear{0.2, 0.4, 0.6, 0.8};
  // Clearing writes the colour without blending, so each channel is only rounded to 8 bits: 51,
  // 102, 153, 204.
  const Rgba cleared{unorm8(0.2), unorm8(0.4), unorm8(0.6), unorm8(0.8)};
  struct Rect {
    float x0, y0, x1, y1;
    std::uint32_t color;
  };
  // Premultiplied colours: each channel at most its alpha. The second overlaps the first.
  const Rect rects[] = {{3, 2, 20, 12, rgba(100, 50, 0, 128)}, {10, 6, 33, 20, rgba(0, 60, 120, 160)}, {0, 18, 5, 23, rgba(255, 255, 255, 255)}};
  Mesh mesh;
  // All rectangles share one mesh and one draw. Overlaps then blend in index order, and the CPU
  // loop below has to follow that same order.
  for (const auto& r : rects) add_rect(mesh, r.x0, r.y0, r.x1, r.y1, r.color);
  ui.paint(target, clear, {{.mesh = &mesh, .group = ui.white_group()}});
  const auto pixels = read_texture(gpu, target);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Starts from the clear colour and blends every rectangle that contains the pixel's centre:
      // edges at 3 and 20 cover columns 3 to 19. The edges are whole numbers, so no centre lies on
      // one.
      Rgba expected = cleared;
      for (const auto& r : rects)
        if (x + 0.5f > r.x0 && x + 0.5f < r.x1 && y + 0.5f > r.y0 && y + 0.5f < r.y1) expected = blend(r.color, expected);
      // Both sides round to 8 bits after each blend, and close_to leaves room where the GPU rounds
      // differently.
      ASSERT_TRUE(close_to(pixel_at(pixels, width, x, y), expected))
          << "pixel (" << x << ", " << y << ") is " << pixel_at(pixels, width, x, y) << ", expected " << expected;
    }
  }
}

TEST_P(Drawing, WrittenTexturesAreSampledWholeAndPatched) {
  UiRenderer ui(gpu, TextureFormat::rgba8_unorm);
  std::vector<std::uint8_t> texels;
  // Gives each texel a colour of its own, so a shifted or flipped row shows up. Texel 5, for
  // example, is (80, 175, 25).
  for (int i = 0; i < 16; ++i) texels.insert(texels.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), std::uint8_t(i * 5), 255});
  const auto texture = ui.texture(4, 4, texels);
  // A 2 x 2 patch at (1, 2).
  const std::uint8_t patch[16] = {9, 9, 9, 255, 19, 19, 19, 255, 29, 29, 29, 255, 39, 39, 39, 255};
  // Queue writes take effect in order, so the patch lands on top of the first upload and before
  // the painting. The 8 bytes per row describe the patch's own rows, not those of the texture.
  gpu.queue.write_texture({.texture = texture, .origin = {1, 2, 0}}, std::as_bytes(std::span(patch)), {.bytes_per_row = 8}, {2, 2, 1});
  const auto target = ui.target(8, 8);
  Mesh mesh;
  add_rect(mesh, 0, 0, 8, 8, rgba(255, 255, 255, 255));
  ui.paint(target, {0, 0, 0, 1}, {{.mesh = &mesh, .group = ui.texture_group(texture, {})}});
  const auto pixels = read_texture(gpu, target);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // The 4 x 4 texture fills 8 x 8 pixels, so each texel covers a 2 x 2 block. Pixel 2 has its
      // centre at 2.5 / 8 * 4 = 1.25 texels, inside texel 1.
      const std::uint32_t tx = x / 2, ty = y / 2;
      Rgba expected{texels[(ty * 4 + tx) * 4], texels[(ty * 4 + tx) * 4 + 1], texels[(ty * 4 + tx) * 4 + 2], 255};
      // Inside the patch the index counts from its own corner. Pixel (4, 6) is texel (2, 3), which
      // reads patch[(1 * 2 + 1) * 4] = 39.
      if (tx >= 1 && tx < 3 && ty >= 2 && ty < 4) {
        const int value = patch[((ty - 2) * 2 + (tx - 1)) * 4];
        expected = {value, value, value, 255};
      }
      ASSERT_EQ(pixel_at(pixels, 8, x, y), expected) << "pixel (" << x << ", " << y << ")";
    }
  }
}

// The sampler on the CPU, for a 4 x 1 texture whose red channel is `values`.
int sample_red(const std::array<int, 4>& values, double u, gpu::FilterMode filter, gpu::AddressMode mode) {
  // Maps a texel index outside 0 to 3 back into the row. Index -1 gives 0 when clamped, 3 when
  // repeated and 0 when mirrored; index 5 gives 3, 1 and 2. The added 4 or 8 is needed because %
  // keeps the sign of a negative index.
  const auto wrap = [mode](int i) {
    switch (mode) {
    case gpu::AddressMode::clamp_to_edge: return std::clamp(i, 0, 3);
    case gpu::AddressMode::repeat: return ((i % 4) + 4) % 4;
    case gpu::AddressMode::mirror_repeat: {
      const int m = ((i % 8) + 8) % 8;
      return m < 4 ? m : 7 - m;
    }
    }
    return 0;
  };
  const double p = u * 4.0;
  // Nearest takes the texel whose span holds the point. floor matters below zero: -0.5 belongs to
  // texel -1, where a plain cast would give 0.
  if (filter == gpu::FilterMode::nearest) return values[static_cast<std::size_t>(wrap(static_cast<int>(std::floor(p))))];
  // Texel centres lie at half positions, so taking off 0.5 puts the centre of texel i at i, and
  // the fraction becomes the weight of the next texel. With the values 0 and 80 first, u = 0.3125
  // gives p = 1.25, q = 0.75 and 0 * 0.25 + 80 * 0.75 = 60. Each neighbour is wrapped separately.
  const double q = p - 0.5;
  const int i0 = static_cast<int>(std::floor(q));
  const double f = q - i0;
  return static_cast<int>(std::lround(values[static_cast<std::size_t>(wrap(i0))] * (1 - f) + values[static_cast<std::size_t>(wrap(i0 + 1))] * f));
}

TEST_P(Drawing, SamplersFilterAndWrapAtKnownCoordinates) {
  UiRenderer ui(gpu, TextureFormat::rgba8_unorm);
  // Steps of 80 are far wider than the tolerance of 2 used for linear filtering, so a wrong texel
  // can't pass.
  const std::array<int, 4> values = {0, 80, 160, 240};
  std::vector<std::uint8_t> texels;
  for (const int v : values) {
    texels.push_back(static_cast<std::uint8_t>(v));
    texels.push_back(0);
    texels.push_back(0);
    texels.push_back(255);
  }
  const auto texture = ui.texture(4, 1, texels);
  constexpr std::uint32_t width = 16;
  for (const auto filter : {gpu::FilterMode::nearest, gpu::FilterMode::linear}) {
    for (const auto mode : {gpu::AddressMode::clamp_to_edge, gpu::AddressMode::repeat, gpu::AddressMode::mirror_repeat}) {
      const auto target = ui.target(width, 1);
      Mesh mesh;
      // u runs from -1 to 2 across the target: pixel centres fall at u * 4 = -3.625, -2.875, ...
      add_rect(mesh, 0, 0, float(width), 1, rgba(255, 255, 255, 255), -1.0f, 0.5f, 2.0f, 0.5f);
      // v stays at 0.5, the middle of the only row, so the results depend on the u address mode
      // alone.
      const gpu::SamplerDescriptor sampler{
          .address_mode_u = mode, .address_mode_v = mode, .mag_filter = filter, .min_filter = filter};
      ui.paint(target, {0, 0, 0, 1}, {{.mesh = &mesh, .group = ui.texture_group(texture, sampler)}});
      const auto pixels = read_texture(gpu, target);
      for (std::uint32_t x = 0; x < width; ++x) {
        // Coordinates are interpolated at pixel centres. Pixel 0 has u = -0.90625, which is -3.625
        // texels and floors to index -4: texel 0 when clamped or repeated, but texel 3, value 240,
        // when mirrored.
        const double u = -1.0 + 3.0 * (x + 0.5) / width;
        const int expected = sample_red(values, u, filter, mode);
        // Linear weights have limited precision on a GPU, hence the 2. Nearest must match exactly,
        // which is fair because the sample points stay at least an eighth of a texel away from
        // every texel border.
        EXPECT_NEAR(pixel_at(pixels, width, x, 0).r, expected, filter == gpu::FilterMode::linear ? 2 : 0)
            << "filter " << std::to_underlying(filter) << ", address mode " << std::to_underlying(mode) << ", u " << u;
      }
    }
  }
}

TEST_P(Drawing, ScissorAndViewportCountRowsFromTheTop) {
  UiRenderer ui(gpu, TextureFormat::rgba8_unorm);
  constexpr std::uint32_t size = 32;
  // The shapes sit off centre so that the origin matters: counted from the bottom, the viewport's
  // rows 4 to 19 would land on rows 12 to 27.
  const auto target = ui.target(size, size);
  Mesh whole, red;
  add_rect(whole, 0, 0, 16, 16, rgba(255, 255, 255, 255));
  add_rect(red, 0, 0, 16, 16, rgba(255, 0, 0, 255));
  const auto white = ui.white_group();
  // The viewport maps the 16 x 16 points onto pixels (8, 4) to (24, 20); the scissor then keeps
  // only (10, 6) to (14, 9) of the red one.
  ui.paint(target, {0, 0, 0, 1},
           {{.mesh = &whole, .group = white, .viewport = std::array<float, 4>{8, 4, 16, 16}},
            {.mesh = &red, .group = white, .scissor = std::array<std::uint32_t, 4>{10, 6, 4, 3}, .viewport = std::array<float, 4>{8, 4, 16, 16}}});
  const auto pixels = read_texture(gpu, target);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      Rgba expected{0, 0, 0, 255};
      if (x >= 8 && x < 24 && y >= 4 && y < 20) expected = {255, 255, 255, 255};
      // Tested after the white area because the red draw comes later and covers it. The scissor is
      // in target pixels and isn't moved by the viewport's origin.
      if (x >= 10 && x < 14 && y >= 6 && y < 9) expected = {255, 0, 0, 255};
      ASSERT_EQ(pixel_at(pixels, size, x, y), expected) << "pixel (" << x << ", " << y << ")";
    }
  }
}

TEST_P(Drawing, SrgbTargetsGetTheLinearEntryAndEncodeAgain) {
  // The sRGB format makes the renderer choose its linear entry point. The shader's decoding and
  // the target's encoding should cancel out, giving back the mesh colour; gamma values written
  // unconverted would be encoded again, turning 128 into about 188.
  UiRenderer ui(gpu, TextureFormat::rgba8_unorm_srgb);
  const auto target = ui.target(4, 4);
  Mesh mesh;
  add_rect(mesh, 0, 0, 4, 4, rgba(128, 64, 200, 255));
  ui.paint(target, {0, 0, 0, 1}, {{.mesh = &mesh, .group = ui.white_group()}});
  const auto pixels = read_texture(gpu, target);
  // The quad has one colour, so one inner pixel is enough. The two conversions may round, hence
  // close_to.
  EXPECT_TRUE(close_to(pixel_at(pixels, 4, 1, 1), {128, 64, 200, 255})) << pixel_at(pixels, 4, 1, 1);
}

TEST_P(Drawing, TheCopyShaderReproducesATexturePixelForPixel) {
  constexpr std::uint32_t width = 13, height = 7;
  std::vector<std::uint8_t> texels;
  // From i = 86 on, i * 3 passes 255 and wraps in the cast, 258 becoming 2. That does no harm,
  // since the same bytes are both the source and the expected result.
  for (std::uint32_t i = 0; i < width * height; ++i) texels.insert(texels.end(), {std::uint8_t(i), std::uint8_t(i * 3), std::uint8_t(255 - i), 255});
  const auto source = gpu.device.create_texture({.label = "ui_screen_capture_texture",
                                                 .size = {width, height, 1},
                                                 .format = TextureFormat::rgba8_unorm,
                                                 .usage = TextureUsage::texture_binding | TextureUsage::copy_dst | TextureUsage::render_attachment});
  gpu.queue.write_texture({.texture = source}, std::as_bytes(std::span(texels)), {.bytes_per_row = width * 4}, {width, height, 1});
  const auto module = gpu.device.create_shader_module({.label = "texture_copy.wgsl", .wgsl = texture_copy_wgsl});
  // No layout is given, so the pipeline derives one from the shader, and the bind group below has
  // to take its layout from the pipeline.
  const auto pipeline = gpu.device.create_render_pipeline(
      {.label = "texture_copy",
       .vertex = {.module = module, .entry_point = "vs_main"},
       .fragment = gpu::FragmentState{.module = module, .entry_point = "fs_main", .targets = {{.format = TextureFormat::rgba8_unorm}}}});
  const auto group = gpu.device.create_bind_group(
      {.label = "copy", .layout = pipeline.get_bind_group_layout(0), .entries = {{.binding = 0, .resource = source.create_view()}}});
  const auto target = gpu.device.create_texture(
      {.size = {width, height, 1}, .format = TextureFormat::rgba8_unorm, .usage = TextureUsage::render_attachment | TextureUsage::copy_src});
  auto encoder = gpu.device.create_command_encoder();
  // All source texels have alpha 255, so a pixel the draw fails to cover keeps alpha 0 and can't
  // be taken for a copied one.
  const gpu::RenderPassColorAttachment attachment{.view = target.create_view(), .clear_value = {0, 0, 0, 0}};
  auto pass = encoder.begin_render_pass({.label = "texture_copy", .color_attachments = {&attachment, 1}});
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, group);
  // No vertex buffer is bound, so the shader has to place the three vertices by itself. Their one
  // triangle must cover every pixel for the comparison to hold.
  pass.draw(3);
  pass.end();
  gpu.queue.submit(encoder.finish());
  // Compares all bytes at once and exactly, which works because read_texture returns rows without
  // padding, laid out like `texels`.
  EXPECT_EQ(read_texture(gpu, target), texels);
}

TEST_P(Drawing, MultisampledPassesResolveAndDepthAttachmentsClear) {
  // The painter's optional targets: a 4-sample colour view resolved into the frame, and a depth
  // view cleared to 1.0 and discarded, with the pipeline's depth state set to always pass.
  constexpr std::uint32_t size = 16;
  // Builds a pipeline of its own, because the one in UiRenderer has a single sample and no depth
  // state.
  const auto module = gpu.device.create_shader_module({.label = "ui", .wgsl = ui_wgsl});
  const gpu::BlendState premultiplied{
      .color = {.operation = gpu::BlendOperation::add, .src_factor = gpu::BlendFactor::one, .dst_factor = gpu::BlendFactor::one_minus_src_alpha},
      .alpha = {.operation = gpu::BlendOperation::add, .src_factor = gpu::BlendFactor::one_minus_dst_alpha, .dst_factor = gpu::BlendFactor::one}};
  // The sample count of 4 and the depth format must match the attachments of the pass below, or
  // the pipeline can't be used in it. With no layout given, both bind group layouts come from the
  // pipeline.
  const auto pipeline = gpu.device.create_render_pipeline(
      {.label = "ui_pipeline",
       .vertex = {.module = module,
                  .entry_point = "vs_main",
                  .buffers = {{.array_stride = 20,
                               .attributes = {{gpu::VertexFormat::float32x2, 0, 0}, {gpu::VertexFormat::float32x2, 8, 1}, {gpu::VertexFormat::uint32, 16, 2}}}}},
       .depth_stencil = gpu::DepthStencilState{.format = TextureFormat::depth24_plus, .stencil_read_mask = 0, .stencil_write_mask = 0},
       .multisample = {.count = 4},
       .fragment = gpu::FragmentState{.module = module, .entry_point = "fs_main_gamma_framebuffer",
                                      .targets = {{.format = TextureFormat::rgba8_unorm, .blend = premultiplied}}}});
  // The same six four-byte values as Locals. Floats will do for the integer fields because they
  // are zero, and zero has the same bits in both types.
  const float locals[6] = {float(size), float(size), 0, 0, 1, 0};
  const auto uniforms = gpu.device.create_buffer({.size = 24, .usage = BufferUsage::uniform | BufferUsage::copy_dst});
  gpu.queue.write_buffer(uniforms, 0, std::as_bytes(std::span(locals)));
  const auto white = gpu.device.create_texture({.size = {1, 1, 1}, .format = TextureFormat::rgba8_unorm,
                                                .usage = TextureUsage::texture_binding | TextureUsage::copy_dst});
  const std::uint8_t texel[4] = {255, 255, 255, 255};
  gpu.queue.write_texture({.texture = white}, std::as_bytes(std::span(texel)), {.bytes_per_row = 4}, {1, 1, 1});
  const auto group0 = gpu.device.create_bind_group(
      {.layout = pipeline.get_bind_group_layout(0), .entries = {{.binding = 0, .resource = gpu::BufferBinding{.buffer = uniforms}}}});
  const auto group1 = gpu.device.create_bind_group({.layout = pipeline.get_bind_group_layout(1),
                                                    .entries = {{.binding = 0, .resource = white.create_view()},
                                                                {.binding = 1, .resource = gpu.device.create_sampler()}}});
  Mesh mesh;
  // The edges lie on whole pixels, so all four samples of a pixel agree and resolving blends no
  // colours along them.
  add_rect(mesh, 4, 2, 12, 10, rgba(0, 200, 100, 255));
  const auto vertices = gpu.device.create_buffer({.size = mesh.vertices.size() * sizeof(Vertex), .usage = BufferUsage::vertex | BufferUsage::copy_dst});
  const auto indices = gpu.device.create_buffer({.size = mesh.indices.size() * 4, .usage = BufferUsage::index | BufferUsage::copy_dst});
  gpu.queue.write_buffer(vertices, 0, std::as_bytes(std::span(mesh.vertices)));
  gpu.queue.write_buffer(indices, 0, std::as_bytes(std::span(mesh.indices)));

  // Only rendered to: a multisampled texture can't be copied to a buffer, so the result has to
  // leave through the resolve target.
  const auto msaa = gpu.device.create_texture({.label = "ui_msaa_texture", .size = {size, size, 1}, .sample_count = 4,
                                               .format = TextureFormat::rgba8_unorm, .usage = TextureUsage::render_attachment,
                                               .view_formats = {TextureFormat::rgba8_unorm}});
  const auto depth = gpu.device.create_texture({.label = "ui_depth_texture", .size = {size, size, 1}, .sample_count = 4,
                                                .format = TextureFormat::depth24_plus,
                                                .usage = TextureUsage::render_attachment | TextureUsage::texture_binding,
                                                .view_formats = {TextureFormat::depth24_plus}});
  const auto frame = gpu.device.create_texture({.size = {size, size, 1}, .format = TextureFormat::rgba8_unorm,
                                                .usage = TextureUsage::render_attachment | TextureUsage::copy_src});
  auto encoder = gpu.device.create_command_encoder({.label = "encoder"});
  // When the pass ends, the four samples of each pixel are averaged into the single-sample frame,
  // which is the texture read back below.
  const gpu::RenderPassColorAttachment attachment{.view = msaa.create_view(), .resolve_target = frame.create_view(),
                                                  .clear_value = {0, 0, 0.5, 1}};
  auto pass = encoder.begin_render_pass({.label = "ui_render",
                                         .color_attachments = {&attachment, 1},
                                         .depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
                                             .view = depth.create_view(), .depth_store_op = gpu::StoreOp::discard}});
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, group0);
  pass.set_bind_group(1, group1);
  pass.set_index_buffer(indices, gpu::IndexFormat::uint32);
  pass.set_vertex_buffer(0, vertices);
  pass.draw_indexed(static_cast<std::uint32_t>(mesh.indices.size()));
  pass.end();
  gpu.queue.submit(encoder.finish());
  const auto pixels = read_texture(gpu, frame);
  // The mesh colour is opaque, so blending replaces the clear colour and the exact value is
  // expected. In the cleared area, 0.5 is stored as 128.
  EXPECT_EQ(pixel_at(pixels, size, 8, 6), (Rgba{0, 200, 100, 255}));
  EXPECT_EQ(pixel_at(pixels, size, 1, 1), (Rgba{0, 0, 128, 255}));
  // Row 13 lies below the rectangle, which ends at 10. Were the picture upside down, the rectangle
  // would cover rows 6 to 13 and this pixel would be green.
  EXPECT_EQ(pixel_at(pixels, size, 8, 13), (Rgba{0, 0, 128, 255}));
}

INSTANTIATE_TEST_SUITE_P(Backends, Drawing, ::testing::ValuesIn(backend_cases), case_name);

// One scene on every back end of this build: the same pixels within 1 per channel away from
// edges (here every pixel whose 3 x 3 neighbourhood has one colour in the first back end's picture).
TEST(BackendsAgree, OneSceneGivesTheSamePixels) {
  std::vector<std::pair<const char*, std::vector<std::uint8_t>>> pictures;
  constexpr std::uint32_t width = 64, height = 48;
  for (const auto& backend : backend_cases) {
    // A back end that isn't built is passed over, but one that is built and fails to open fails
    // the test.
    if (!backend_built(backend.type)) continue;
    // Declared inside the loop, so each device is released before the next back end opens; only
    // the pixels are kept.
    auto gpu = open_gpu(backend);
    ASSERT_TRUE(gpu.has_value()) << backend.name;
    if (const auto why = drawing_refused(*gpu)) {
      std::cout << backend.name << " left out: " << *why << "\n";
      continue;
    }
    UiRenderer ui(*gpu, TextureFormat::rgba8_unorm);
    std::vector<std::uint8_t> texels;
    for (int i = 0; i < 64; ++i) texels.insert(texels.end(), {std::uint8_t(i * 4), std::uint8_t(200 - i * 3), 90, 255});
    const auto texture = ui.texture(8, 8, texels);
    Mesh background, picture, triangle;
    add_rect(background, 2, 2, 62, 46, rgba(30, 60, 90, 255));
    add_rect(picture, 8, 6, 40, 38, rgba(255, 255, 255, 255), 0, 0, 1, 1);
    add_rect(triangle, 20, 20, 60, 44, rgba(0, 100, 0, 128));
    triangle.vertices.push_back({50, 4, 0, 0, rgba(120, 0, 60, 200)});
    triangle.vertices.push_back({62, 30, 1, 0, rgba(0, 0, 200, 200)});
    triangle.vertices.push_back({36, 24, 0, 1, rgba(60, 60, 0, 200)});
    // The mesh already holds a rectangle with vertices 0 to 3, so the three new corners are 4, 5
    // and 6.
    triangle.indices.insert(triangle.indices.end(), {4, 5, 6});
    const auto target = ui.target(width, height);
    ui.paint(target, {0.1, 0.1, 0.1, 1.0},
             {{.mesh = &background, .group = ui.white_group()},
              {.mesh = &picture, .group = ui.texture_group(texture, {.mag_filter = gpu::FilterMode::linear, .min_filter = gpu::FilterMode::linear})},
              {.mesh = &triangle, .group = ui.white_group(), .scissor = std::array<std::uint32_t, 4>{0, 0, 60, 40}}});
    pictures.emplace_back(backend.name, read_texture(*gpu, target));
  }
  // A single picture has nothing to be compared with, so the test reports a skip instead of
  // passing without a check.
  if (pictures.size() < 2) GTEST_SKIP() << "only one back end in this build";
  const auto& first = pictures.front().second;
  // True when the eight neighbours match the pixel in the first picture. It reads one pixel in
  // each direction, so x and y must stay off the border, as the loops below ensure. Shape edges
  // drop out, where back ends may differ in coverage, and so do gradients wherever neighbours
  // differ.
  const auto flat = [&](std::uint32_t x, std::uint32_t y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (pixel_at(first, width, x + dx, y + dy) != pixel_at(first, width, x, y)) return false;
    return true;
  };
  for (std::size_t other = 1; other < pictures.size(); ++other) {
    int compared = 0;
    for (std::uint32_t y = 1; y + 1 < height; ++y) {
      for (std::uint32_t x = 1; x + 1 < width; ++x) {
        if (!flat(x, y)) continue;
        ++compared;
        ASSERT_TRUE(close_to(pixel_at(first, width, x, y), pixel_at(pictures[other].second, width, x, y)))
            << pictures.front().first << " and " << pictures[other].first << " differ at (" << x << ", " << y << ")";
      }
    }
    // The inner area has 62 * 46 = 2852 pixels. Requiring more than 1000 keeps the test from
    // passing when nearly all of them were left out as not flat.
    EXPECT_GT(compared, 1000);
  }
}

}  // namespace
