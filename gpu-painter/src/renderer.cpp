// Contents: creation of the renderer's GPU objects; the per-frame rules (uniform block, buffer
// growth, clip and custom-paint rectangles); the upload; the drawing; textures and samplers.
#include "gpu-painter/src/renderer.hpp"

#include "gpu-painter/src/shaders.hpp"
#include "platform/base/fatal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace gpu_painter {

// WGSL buffers are little-endian, and nothing in the upload path swaps bytes.
static_assert(std::endian::native == std::endian::little, "vertices, indices and the uniform block go up as they are");
// The upload copies whole vertex arrays as count times vertex_bytes, and the pipeline steps by the
// same stride. A member added to the vertex type would shift every vertex after the first, so it
// must stop the build here.
static_assert(sizeof(gui::Vertex) == vertex_bytes);

namespace {

template <typename T>
std::span<const std::byte> bytes_of(const T& value) {
  // The span points into `value`, so it must be used before the value goes away. A temporary
  // argument lives until the end of the calling expression.
  return std::as_bytes(std::span<const T, 1>(&value, 1));
}

}  // namespace

// ---- Creation ----------------------------------------------------------------------------------

const char* fragment_entry_for(gpu::TextureFormat format) {
  // The half-float format is tested by name before the general sRGB question, because it has an
  // entry point of its own. Formats that match neither test get the gamma entry.
  if (format == gpu::TextureFormat::rgba16_float) return "fs_main_wide_framebuffer";
  if (gpu::format_info(format).srgb) return "fs_main_linear_framebuffer";
  return "fs_main_gamma_framebuffer";
}

// Contents of the uniform buffer between creation and the first frame. The screen size is still
// unknown and stays 0. These values are not recorded in last_locals, whose white is 0, so the
// first frame differs from it and writes the real block.
Locals initial_locals(const RenderOptions& options) {
  return Locals{
      .screen_size = {0.0f, 0.0f},
      .dithering = options.dithering ? 1u : 0u,
      .predictable_texture_filtering = options.predictable_texture_filtering ? 1u : 0u,
      .white = 1.0f,
      .padding = 0,
  };
}

// Describes the pipeline without needing a device; build_render_pipeline turns the result into a
// GPU object. The group numbers, attribute locations and entry point names must agree with the
// shader source, and the format and sample count with the render pass it is used in.
gpu::RenderPipelineDescriptor render_pipeline_descriptor(const gpu::ShaderModule& module,
                                                         const gpu::PipelineLayout& layout,
                                                         const RenderOptions& options, gpu::TextureFormat format) {
  gpu::RenderPipelineDescriptor descriptor;
  descriptor.label = "ui_pipeline";
  descriptor.layout = layout;
  // One interleaved buffer: two floats at byte 0, two floats at byte 8 and one packed 32-bit word
  // at byte 16, so the attributes cover bytes 0 to 19 of each vertex.
  descriptor.vertex = gpu::VertexState{
      .module = module,
      .entry_point = "vs_main",
      .buffers = {gpu::VertexBufferLayout{
          .array_stride = vertex_bytes,
          .step_mode = gpu::VertexStepMode::vertex,
          .attributes = {{.format = gpu::VertexFormat::float32x2, .offset = 0, .shader_location = 0},
                         {.format = gpu::VertexFormat::float32x2, .offset = 8, .shader_location = 1},
                         {.format = gpu::VertexFormat::uint32, .offset = 16, .shader_location = 2}},
      }},
  };
  // Culling is off, so triangles draw whichever way they wind, and mesh producers need not keep to
  // one order. The strip index format stays undefined because it applies to strips alone.
  descriptor.primitive = gpu::PrimitiveState{
      .topology = gpu::PrimitiveTopology::triangle_list,
      .strip_index_format = gpu::IndexFormat::undefined,
      .front_face = gpu::FrontFace::ccw,
      .cull_mode = gpu::CullMode::none,
      .unclipped_depth = false,
  };
  // A pipeline must declare the depth format of the pass it runs in, even when it makes no use of
  // depth. Every test therefore passes and nothing is written: meshes cover each other in
  // primitive order, and depth and stencil contents stay as they were.
  if (options.depth_format) {
    const gpu::StencilFaceState face{.compare = gpu::CompareFunction::always,
                                     .fail_op = gpu::StencilOperation::keep,
                                     .depth_fail_op = gpu::StencilOperation::keep,
                                     .pass_op = gpu::StencilOperation::keep};
    descriptor.depth_stencil = gpu::DepthStencilState{
        .format = *options.depth_format,
        .depth_write_enabled = false,
        .depth_compare = gpu::CompareFunction::always,
        .stencil_front = face,
        .stencil_back = face,
        .stencil_read_mask = 0,
        .stencil_write_mask = 0,
        .depth_bias = 0,
        .depth_bias_slope_scale = 0.0f,
        .depth_bias_clamp = 0.0f,
    };
  }
  // A sample count of 0 is taken as 1, meaning no multisampling.
  descriptor.multisample = gpu::MultisampleState{
      .count = std::max<std::uint32_t>(options.msaa_samples, 1),
      .mask = ~std::uint32_t{0},
      .alpha_to_coverage_enabled = false,
  };
  // Colour is blended as premultiplied: source + destination * (1 - source alpha). Alpha
  // accumulates coverage as source * (1 - destination) + destination, so 0.5 over 0.5 gives 0.5 *
  // 0.5 + 0.5 = 0.75. Straight-alpha colours would come out too bright here.
  descriptor.fragment = gpu::FragmentState{
      .module = module,
      .entry_point = fragment_entry_for(format),
      .targets = {gpu::ColorTargetState{
          .format = format,
          .blend = gpu::BlendState{
              .color = {.operation = gpu::BlendOperation::add,
                        .src_factor = gpu::BlendFactor::one,
                        .dst_factor = gpu::BlendFactor::one_minus_src_alpha},
              .alpha = {.operation = gpu::BlendOperation::add,
                        .src_factor = gpu::BlendFactor::one_minus_dst_alpha,
                        .dst_factor = gpu::BlendFactor::one},
          },
          .write_mask = gpu::ColorWriteMask::all,
      }},
  };
  return descriptor;
}

gpu::RenderPipeline build_render_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                          const gpu::PipelineLayout& layout, const RenderOptions& options,
                                          gpu::TextureFormat format) {
  return device.create_render_pipeline(render_pipeline_descriptor(module, layout, options, format));
}

// The copy_dst usage is what lets the queue write into the buffer after creation. The signature
// matches new_index_buffer, so that stage_mesh_buffer can take either one as its `make` argument.
gpu::Buffer new_vertex_buffer(const gpu::Device& device, std::uint64_t size) {
  return device.create_buffer({.label = "ui_vertex_buffer",
                               .size = size,
                               .usage = gpu::BufferUsage::vertex | gpu::BufferUsage::copy_dst,
                               .mapped_at_creation = false});
}

gpu::Buffer new_index_buffer(const gpu::Device& device, std::uint64_t size) {
  return device.create_buffer({.label = "ui_index_buffer",
                               .size = size,
                               .usage = gpu::BufferUsage::index | gpu::BufferUsage::copy_dst,
                               .mapped_at_creation = false});
}

// Builds the objects in order of dependence: the uniform buffer and its layout, the bind group
// over both, the texture layout, then the pipeline that names both layouts. The texture and
// sampler maps start empty and are filled by apply_texture_delta.
MeshRenderer create_mesh_renderer(const gpu::Device& device, gpu::TextureFormat target_format,
                                  const RenderOptions& options) {
  const gpu::ShaderModule module = device.create_shader_module({.label = "ui", .wgsl = ui_shader_source()});

  MeshRenderer renderer;
  const Locals initial = initial_locals(options);
  renderer.uniform_buffer = device.create_buffer({.label = "ui_uniform_buffer",
                                                  .size = sizeof(Locals),
                                                  .usage = gpu::BufferUsage::uniform | gpu::BufferUsage::copy_dst,
                                                  .mapped_at_creation = true});
  // The buffer is created mapped, so its first contents need no queue. It has to be unmapped
  // before any submitted work may use it.
  std::memcpy(renderer.uniform_buffer.get_mapped_range().data(), &initial, sizeof initial);
  renderer.uniform_buffer.unmap();

  // Both shader stages may read the block. The minimum binding size lets a buffer shorter than
  // Locals be rejected when the bind group is made rather than at draw time.
  const gpu::BindGroupLayout uniform_layout = device.create_bind_group_layout({
      .label = "ui_uniform_bind_group_layout",
      .entries = {{.binding = 0,
                   .visibility = gpu::ShaderStage::vertex | gpu::ShaderStage::fragment,
                   .type = gpu::BufferBindingLayout{.type = gpu::BufferBindingType::uniform,
                                                    .has_dynamic_offset = false,
                                                    .min_binding_size = sizeof(Locals)}}},
  });
  renderer.uniform_bind_group = device.create_bind_group({
      .label = "ui_uniform_bind_group",
      .layout = uniform_layout,
      .entries = {{.binding = 0,
                   .resource = gpu::BufferBinding{.buffer = renderer.uniform_buffer, .offset = 0, .size = gpu::whole_size}}},
  });
  // Kept in the renderer, unlike the uniform layout, because apply_texture_delta makes a new bind
  // group from it for textures that arrive later. Binding 0 is the texture view and binding 1 the
  // sampler.
  renderer.texture_bind_group_layout = device.create_bind_group_layout({
      .label = "ui_texture_bind_group_layout",
      .entries = {{.binding = 0,
                   .visibility = gpu::ShaderStage::fragment,
                   .type = gpu::TextureBindingLayout{.sample_type = gpu::TextureSampleType::float_filterable,
                                                     .view_dimension = gpu::TextureViewDimension::d2,
                                                     .multisampled = false}},
                  {.binding = 1,
                   .visibility = gpu::ShaderStage::fragment,
                   .type = gpu::SamplerBindingLayout{.type = gpu::SamplerBindingType::filtering}}},
  });
  // The position in this list is the group number: uniforms are group 0 and the texture group 1,
  // as draw_primitives binds them.
  const gpu::PipelineLayout pipeline_layout = device.create_pipeline_layout({
      .label = "ui_pipeline_layout",
      .bind_group_layouts = {uniform_layout, renderer.texture_bind_group_layout},
  });
  renderer.pipeline = build_render_pipeline(device, module, pipeline_layout, options, target_format);

  renderer.vertex_buffer.buffer = new_vertex_buffer(device, initial_vertex_buffer_bytes);
  // The capacity must follow the real buffer size, since stage_mesh_buffer decides on growth from
  // this field and does not ask the buffer.
  renderer.vertex_buffer.capacity = initial_vertex_buffer_bytes;
  renderer.vertex_buffer.slices.reserve(initial_slice_capacity);
  renderer.index_buffer.buffer = new_index_buffer(device, initial_index_buffer_bytes);
  renderer.index_buffer.capacity = initial_index_buffer_bytes;
  renderer.index_buffer.slices.reserve(initial_slice_capacity);
  // Kept because update_gpu_buffers derives each frame's uniform block from these options.
  renderer.render_options = options;
  return renderer;
}

// ---- Per-frame rules ---------------------------------------------------------------------------

Locals frame_locals(const FrameScreen& screen, const RenderOptions& options) {
  // The shader works in points, so the pixel size is divided by the scale: 1920 x 1080 pixels at
  // 1.5 pixels per point gives 1280 x 720. The scale must not be zero.
  return Locals{
      .screen_size = {static_cast<float>(screen.size_px[0]) / screen.pixels_per_point,
                      static_cast<float>(screen.size_px[1]) / screen.pixels_per_point},
      .dithering = options.dithering ? 1u : 0u,
      .predictable_texture_filtering = options.predictable_texture_filtering ? 1u : 0u,
      .white = 1.0f,
      .padding = 0,
  };
}

// Doubling keeps a slowly growing interface from making a new buffer every frame, and a larger
// jump is met exactly. From 1000 bytes, a need of 1500 gives 2000 and a need of 5000 gives 5000; a
// need of 800 leaves 1000.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t required) {
  if (capacity >= required) return capacity;
  return std::max(capacity * 2, required);
}

namespace {

// Rounds halves away from zero and saturates; NaN gives 0.
std::uint32_t to_u32_pixels(float points, float pixels_per_point) {
  const float value = std::round(points * pixels_per_point);
  // Written as a negated comparison so that NaN, which fails every comparison, lands here with
  // zero and the negatives.
  if (!(value > 0.0f)) return 0;
  // The limit is 2 to the power 32, the first float past the range. It must be tested before the
  // cast, because converting an out-of-range float to an integer is undefined behaviour.
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Signed counterpart of to_u32_pixels, with the same rounding. Negative results are kept, so that
// the caller can clamp a rectangle that begins left of or above the surface.
std::int32_t to_i32_pixels(float points, float pixels_per_point) {
  const float value = std::round(points * pixels_per_point);
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  // Strictly less, because -2147483648 itself fits in the type and converts exactly.
  if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Turns a clip rectangle in points into a scissor that lies inside the surface, as the render pass
// requires. At scale 2 and width 100, x from 10.4 to 50.6 rounds to 21 and 101; the end is clamped
// to 100, giving a width of 79.
PixelRect pixel_clip_rect(const gui::Rect& clip_rect, float pixels_per_point, std::array<std::uint32_t, 2> size_px) {
  const std::uint32_t width = size_px[0];
  const std::uint32_t height = size_px[1];
  const std::uint32_t x = std::min(to_u32_pixels(clip_rect.min.x, pixels_per_point), width);
  const std::uint32_t y = std::min(to_u32_pixels(clip_rect.min.y, pixels_per_point), height);
  // The lower bound is x rather than 0, so an inverted rectangle yields width 0 and the
  // subtraction below cannot wrap around.
  const std::uint32_t x_end = std::clamp(to_u32_pixels(clip_rect.max.x, pixels_per_point), x, width);
  const std::uint32_t y_end = std::clamp(to_u32_pixels(clip_rect.max.y, pixels_per_point), y, height);
  return {.x = x, .y = y, .width = x_end - x, .height = y_end - y};
}

// Crops a callback's rectangle to the surface, or gives nothing when no pixel is left. At scale 2
// and width 100, x from -10 to 30 becomes -20 to 60 and is cropped to 0 to 60. The cropped part is
// lost from the viewport, while paint still receives the full rectangle in points.
std::optional<PixelViewport> custom_paint_viewport(const gui::Rect& rect, float pixels_per_point,
                                                   std::array<std::uint32_t, 2> size_px) {
  // Capped before the cast, since a size above the signed maximum would turn negative and make the
  // clamps below invalid.
  const auto width = static_cast<std::int32_t>(std::min<std::uint32_t>(size_px[0], std::numeric_limits<std::int32_t>::max()));
  const auto height = static_cast<std::int32_t>(std::min<std::uint32_t>(size_px[1], std::numeric_limits<std::int32_t>::max()));
  const std::int32_t left = std::clamp(to_i32_pixels(rect.min.x, pixels_per_point), 0, width);
  const std::int32_t right = std::clamp(to_i32_pixels(rect.max.x, pixels_per_point), left, width);
  const std::int32_t top = std::clamp(to_i32_pixels(rect.min.y, pixels_per_point), 0, height);
  const std::int32_t bottom = std::clamp(to_i32_pixels(rect.max.y, pixels_per_point), top, height);
  if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
  return PixelViewport{.left = left, .top = top, .width = right - left, .height = bottom - top};
}

// ---- Upload ------------------------------------------------------------------------------------

namespace {

// Gives null when there is no payload or it holds another type, because the pointer form of
// any_cast does not throw. The result points into the payload, and the shared pointer found there
// may itself be null, so callers test both.
const CustomPaintPayload* custom_paint_of(const gui::PaintCallback& callback) {
  if (!callback.payload) return nullptr;
  return std::any_cast<CustomPaintPayload>(callback.payload.get());
}

[[noreturn]] void no_staging_area(const char* what, const char* count_name, std::uint64_t count,
                                  const char* size_name, std::uint64_t required, const MeshBuffer& buffer) {
  base::fatal(std::string("Failed to create staging buffer for ") + what + " data. " + count_name + ": " +
              std::to_string(count) + ". " + size_name + ": " + std::to_string(required) + ". Actual size " +
              std::to_string(buffer.buffer.size()) + " and capacity: " + std::to_string(buffer.capacity) +
              " (bytes)");
}

// Grows the buffer when the frame does not fit, then hands out upload memory for all of it.
std::optional<gpu::StagingArea> stage_mesh_buffer(MeshBuffer& mesh_buffer, std::uint64_t required,
                                                  const gpu::Device& device, const gpu::Queue& queue,
                                                  gpu::Buffer (*make)(const gpu::Device&, std::uint64_t)) {
  // The old contents are not carried over, because each frame writes its meshes again from byte 0.
  // The buffer never shrinks, so a frame that fits reuses it.
  if (mesh_buffer.capacity < required) {
    mesh_buffer.capacity = grown_capacity(mesh_buffer.capacity, required);
    mesh_buffer.buffer = make(device, mesh_buffer.capacity);
  }
  return queue.write_buffer_with(mesh_buffer.buffer, 0, required);
}

}  // namespace

// Must run before draw_primitives, with the same primitives in the same order: the ranges are
// stored by mesh position and carry no other key. It counts first, then sizes each buffer once,
// then copies. The returned command buffers come from custom paints and are left for the caller to
// submit.
std::vector<gpu::CommandBuffer> update_gpu_buffers(MeshRenderer& renderer, const gpu::Device& device,
                                                   const gpu::Queue& queue, gpu::CommandEncoder& encoder,
                                                   std::span<const gui::ClippedPrimitive> primitives,
                                                   const FrameScreen& screen) {
  const Locals locals = frame_locals(screen, renderer.render_options);
  // The block changes with the surface size, the scale or the options, so most steady frames skip
  // this write.
  if (!(locals == renderer.last_locals)) {
    queue.write_buffer(renderer.uniform_buffer, 0, bytes_of(locals));
    renderer.last_locals = locals;
  }

  std::uint64_t index_total = 0;
  std::uint64_t vertex_total = 0;
  // Borrowed pointers, valid while the primitives hold their payloads. A paint object placed twice
  // in the frame is listed twice and gets both calls for each placing.
  std::vector<CustomPaint*> custom_paints;
  for (const auto& primitive : primitives) {
    if (const auto* mesh = std::get_if<gui::Mesh>(&primitive.primitive)) {
      index_total += mesh->indices.size();
      vertex_total += mesh->vertices.size();
    } else if (const auto* paint = custom_paint_of(std::get<gui::PaintCallback>(primitive.primitive))) {
      if (*paint) custom_paints.push_back(paint->get());
    }
  }

  // The ranges are rebuilt every frame, also when it has no index or no vertex at all, so that
  // drawing never takes a range of an earlier frame.
  auto& indices = renderer.index_buffer;
  auto& vertices = renderer.vertex_buffer;
  indices.slices.clear();
  vertices.slices.clear();

  // Stays empty when no mesh has an index. Every mesh then has an index size of 0, so the copy
  // loop does not touch it; the vertex side works the same way.
  std::optional<gpu::StagingArea> index_staging;
  if (index_total > 0) {
    const std::uint64_t required = index_total * index_bytes;
    index_staging = stage_mesh_buffer(indices, required, device, queue, new_index_buffer);
    if (!index_staging)
      no_staging_area("index", "Index count", index_total, "Required index buffer size", required, indices);
  }
  std::optional<gpu::StagingArea> vertex_staging;
  if (vertex_total > 0) {
    const std::uint64_t required = vertex_total * vertex_bytes;
    vertex_staging = stage_mesh_buffer(vertices, required, device, queue, new_vertex_buffer);
    if (!vertex_staging)
      no_staging_area("vertex", "Vertex count", vertex_total, "Required vertex buffer size", required, vertices);
  }

  // Running byte offsets that pack the meshes without gaps. With 4-byte indices, meshes of 6 and 3
  // indices get the ranges [0, 24) and [24, 36).
  std::uint64_t index_offset = 0;
  std::uint64_t vertex_offset = 0;
  for (const auto& primitive : primitives) {
    const auto* mesh = std::get_if<gui::Mesh>(&primitive.primitive);
    if (!mesh) continue;
    const std::uint64_t index_size = mesh->indices.size() * index_bytes;
    if (index_size > 0) std::memcpy(index_staging->data().data() + index_offset, mesh->indices.data(), index_size);
    // Pushed for empty meshes too, as an empty range. Leaving one out would make each later mesh
    // draw with its neighbour's data.
    indices.slices.push_back({index_offset, index_offset + index_size});
    index_offset += index_size;
    const std::uint64_t vertex_size = mesh->vertices.size() * vertex_bytes;
    if (vertex_size > 0) std::memcpy(vertex_staging->data().data() + vertex_offset, mesh->vertices.data(), vertex_size);
    // Both lists grow by one per mesh, which is why draw_primitives checks the length of the index
    // list alone.
    vertices.slices.push_back({vertex_offset, vertex_offset + vertex_size});
    vertex_offset += vertex_size;
  }
  // Releasing the staging areas schedules their copies into the buffers.
  index_staging.reset();
  vertex_staging.reset();

  // Every prepare runs before the first after_prepare, so the second step can build on what all
  // paints did in the first. The command buffers keep that order, and within each step the order
  // of the primitives.
  std::vector<gpu::CommandBuffer> command_buffers;
  for (CustomPaint* paint : custom_paints)
    for (auto& buffer : paint->prepare(device, queue, screen, encoder, renderer.callback_resources))
      command_buffers.push_back(std::move(buffer));
  for (CustomPaint* paint : custom_paints)
    for (auto& buffer : paint->after_prepare(device, queue, encoder, renderer.callback_resources))
      command_buffers.push_back(std::move(buffer));
  return command_buffers;
}

// ---- Drawing -----------------------------------------------------------------------------------

void draw_primitives(const MeshRenderer& renderer, gpu::RenderPassEncoder& pass,
                     std::span<const gui::ClippedPrimitive> primitives, const FrameScreen& screen) {
  const auto [width, height] = screen.size_px;
  const auto& index_slices = renderer.index_buffer.slices;
  const auto& vertex_slices = renderer.vertex_buffer.slices;
  std::size_t next_mesh = 0;
  // Starts true because nothing is bound when the pass is handed over, and becomes true again once
  // a custom paint has run.
  bool reset_pending = true;

  for (const auto& primitive : primitives) {
    if (reset_pending) {
      pass.set_viewport(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f);
      pass.set_pipeline(renderer.pipeline);
      pass.set_bind_group(0, renderer.uniform_bind_group);
      reset_pending = false;
    }

    // Running out of ranges means that the primitives are not those last given to
    // update_gpu_buffers. Stopping here avoids reading past the end of the list.
    const auto* mesh = std::get_if<gui::Mesh>(&primitive.primitive);
    if (mesh && next_mesh >= index_slices.size())
      base::fatal("draw_primitives: a mesh without an uploaded range");
    const PixelRect scissor = pixel_clip_rect(primitive.clip_rect, screen.pixels_per_point, screen.size_px);
    // Nothing could show through an empty scissor, so all other work for the primitive is skipped.
    if (scissor.width == 0 || scissor.height == 0) {
      if (mesh) ++next_mesh;  // its ranges are used up all the same
      continue;
    }
    // Set for each visible primitive, custom paints included, which is why the reset block above
    // need not restore it.
    pass.set_scissor_rect(scissor.x, scissor.y, scissor.width, scissor.height);

    if (mesh) {
      const ByteRange index_range = index_slices[next_mesh];
      const ByteRange vertex_range = vertex_slices[next_mesh];
      // Advanced before the early exits below, so that a mesh skipped for a missing texture still
      // uses up its ranges.
      ++next_mesh;
      // A mesh whose texture is unknown, for instance already removed, is left out of the frame
      // without an error.
      const TextureEntry* entry = find_texture_slot(renderer.textures, mesh->texture_id);
      if (!entry) continue;
      // A mesh without indices or vertices has nothing to draw, and an empty range cannot be bound.
      if (index_range.size() == 0 || vertex_range.size() == 0) continue;
      pass.set_bind_group(1, entry->bind_group);
      pass.set_index_buffer(renderer.index_buffer.buffer, gpu::IndexFormat::uint32, index_range.begin,
                            index_range.size());
      // The vertex buffer is bound from this mesh's own first vertex. Its indices, which count
      // from 0 within the mesh, therefore need no base vertex in the draw call.
      pass.set_vertex_buffer(0, renderer.vertex_buffer.buffer, vertex_range.begin, vertex_range.size());
      pass.draw_indexed(static_cast<std::uint32_t>(mesh->indices.size()), 1, 0, 0, 0);
      continue;
    }

    const auto& callback = std::get<gui::PaintCallback>(primitive.primitive);
    const CustomPaintPayload* paint = custom_paint_of(callback);
    // Covers a payload of another type as well as an empty pointer. Neither changes the pass
    // state, so no reset is asked for.
    if (!paint || !*paint) continue;
    const auto viewport = custom_paint_viewport(callback.rect, screen.pixels_per_point, screen.size_px);
    if (!viewport) continue;
    // The custom code may bind its own pipeline, groups and viewport. The next primitive must set
    // ours again, or it would draw with whatever was left behind.
    reset_pending = true;
    pass.set_viewport(static_cast<float>(viewport->left), static_cast<float>(viewport->top),
                      static_cast<float>(viewport->width), static_cast<float>(viewport->height), 0.0f, 1.0f);
    (*paint)->paint({.viewport = callback.rect,
                     .clip_rect = primitive.clip_rect,
                     .screen_size_px = screen.size_px,
                     .pixels_per_point = screen.pixels_per_point},
                    pass, renderer.callback_resources);
  }
}

// ---- Textures and samplers ---------------------------------------------------------------------

std::string texture_label(gui::TextureId id) { return "ui_texid_" + gui::to_string(id); }

std::string sampler_label(const gui::TextureOptions& options) {
  return std::string("ui sampler (mag: ") + gui::filter_name(options.magnification) + ", min " +
         gui::filter_name(options.minification) + ")";
}

namespace {

gpu::FilterMode filter_mode(gui::TextureFilter filter) {
  return filter == gui::TextureFilter::nearest ? gpu::FilterMode::nearest : gpu::FilterMode::linear;
}

// The switch has no default, so a compiler can warn when a new wrap mode is not handled. The
// return after it serves values outside the enumeration.
gpu::AddressMode address_mode(gui::TextureWrapMode wrap) {
  switch (wrap) {
  case gui::TextureWrapMode::clamp_to_edge: return gpu::AddressMode::clamp_to_edge;
  case gui::TextureWrapMode::repeat: return gpu::AddressMode::repeat;
  case gui::TextureWrapMode::mirrored_repeat: return gpu::AddressMode::mirror_repeat;
  }
  return gpu::AddressMode::clamp_to_edge;
}

}  // namespace

// Both texture axes share one wrap mode. The third axis has no effect on the 2D textures made
// here, and neither do the mip settings, as those textures have a single level.
gpu::SamplerDescriptor sampler_descriptor_for(const gui::TextureOptions& options) {
  return gpu::SamplerDescriptor{
      .label = sampler_label(options),
      .address_mode_u = address_mode(options.wrap_mode),
      .address_mode_v = address_mode(options.wrap_mode),
      .address_mode_w = gpu::AddressMode::clamp_to_edge,
      .mag_filter = filter_mode(options.magnification),
      .min_filter = filter_mode(options.minification),
      .mipmap_filter = gpu::MipmapFilterMode::nearest,  // the options' mipmap mode only keys the cache
      .lod_min_clamp = 0.0f,
      .lod_max_clamp = 32.0f,
      .compare = gpu::CompareFunction::undefined,
      .max_anisotropy = 1,
  };
}

// Textures with equal options share one sampler. Entries are added on first use and stay when a
// texture is removed, so the map grows with the number of distinct options rather than with the
// number of textures.
gpu::Sampler sampler_for_options(MeshRenderer& renderer, const gpu::Device& device,
                                 const gui::TextureOptions& options) {
  const auto found = renderer.samplers.find(options);
  if (found != renderer.samplers.end()) return found->second;
  gpu::Sampler sampler = device.create_sampler(sampler_descriptor_for(options));
  renderer.samplers.emplace(options, sampler);
  return sampler;
}

// Moves the entry out of the map, so the caller owns its handles and has to insert it again if the
// texture is to live on. An unknown id gives nothing and leaves the map unchanged.
std::optional<TextureEntry> take_texture_entry(std::unordered_map<gui::TextureId, TextureEntry>& textures,
                                               gui::TextureId id) {
  auto node = textures.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// The pointer stays valid until that entry is erased; adding other textures does not move it.
const TextureEntry* find_texture_slot(const std::unordered_map<gui::TextureId, TextureEntry>& textures,
                                      gui::TextureId id) {
  const auto found = textures.find(id);
  return found == textures.end() ? nullptr : &found->second;
}

// Creates a texture or updates part of one, depending on whether the delta has a position. Both
// paths end in the same upload and the same insertion, which also puts back the entry that a
// partial update took out.
void apply_texture_delta(MeshRenderer& renderer, const gpu::Device& device, const gpu::Queue& queue,
                         gui::TextureId id, const gui::ImageDelta& delta) {
  const auto width = static_cast<std::uint32_t>(delta.image.size[0]);
  const auto height = static_cast<std::uint32_t>(delta.image.size[1]);
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and match an empty
  // pixel list.
  if (std::uint64_t{width} * std::uint64_t{height} != delta.image.pixels.size())
    base::fatal("Mismatch between texture size and texel count");
  const std::string label = texture_label(id);

  gpu::Texture texture;
  gpu::BindGroup bind_group;
  gpu::Origin3D origin;
  if (delta.pos) {
    std::optional<TextureEntry> entry = take_texture_entry(renderer.textures, id);
    if (!entry) base::fatal("Tried to update a texture that has not been allocated yet.");
    // A user texture has an entry but no texture handle of its own, so there is nothing here to
    // write into.
    if (!entry->texture || !entry->options) base::fatal("Tried to update user texture.");
    texture = std::move(entry->texture);
    // Same options: the sampler in the bind group still fits. Otherwise the old group goes here.
    if (*entry->options == delta.options) bind_group = std::move(entry->bind_group);
    origin = {.x = static_cast<std::uint32_t>((*delta.pos)[0]), .y = static_cast<std::uint32_t>((*delta.pos)[1]), .z = 0};
  } else {
    // The format is plain unorm, not sRGB, so sampling returns the stored values without
    // conversion. The copy_dst usage is needed for the upload below and for later partial updates.
    texture = device.create_texture({.label = label,
                                     .size = {.width = width, .height = height, .depth_or_array_layers = 1},
                                     .mip_level_count = 1,
                                     .sample_count = 1,
                                     .dimension = gpu::TextureDimension::d2,
                                     .format = gpu::TextureFormat::rgba8_unorm,
                                     .usage = gpu::TextureUsage::texture_binding | gpu::TextureUsage::copy_dst,
                                     .view_formats = {gpu::TextureFormat::rgba8_unorm}});
  }

  // Reached with no group for a new texture, and for a partial update whose options changed. In
  // the second case the texels stay and just the sampler is exchanged.
  if (!bind_group) {
    const gpu::Sampler sampler = sampler_for_options(renderer, device, delta.options);
    bind_group = device.create_bind_group({
        .label = label,
        .layout = renderer.texture_bind_group_layout,
        .entries = {{.binding = 0, .resource = texture.create_view()}, {.binding = 1, .resource = sampler}},
    });
  }

  // Rows are tightly packed at 4 bytes a texel, so a width of 100 gives 400 bytes per row. Queue
  // writes, unlike buffer-to-texture copies, do not need rows aligned to 256 bytes.
  queue.write_texture({.texture = texture, .mip_level = 0, .origin = origin, .aspect = gpu::TextureAspect::all},
                      std::as_bytes(std::span(delta.image.pixels)),
                      {.offset = 0, .bytes_per_row = 4 * width, .rows_per_image = height},
                      {.width = width, .height = height, .depth_or_array_layers = 1});

  // A whole image sent again replaces the entry; the old texture goes with its last handle.
  renderer.textures.insert_or_assign(
      id, TextureEntry{.texture = std::move(texture), .bind_group = std::move(bind_group), .options = delta.options});
}

// Unknown ids are ignored, so removing twice does no harm. For a user texture just the entry and
// its bind group go, since it has no texture handle to destroy.
void remove_texture(MeshRenderer& renderer, gui::TextureId id) {
  std::optional<TextureEntry> entry = take_texture_entry(renderer.textures, id);
  if (!entry) return;
  entry->bind_group = {};
  // Destroyed now rather than with its last handle, so its memory comes back at once.
  if (entry->texture) entry->texture.destroy();
}

}  // namespace gpu_painter
