// The mesh renderer: its GPU objects (shader `ui`, uniform block, layouts, pipeline, growable
// mesh buffers), the upload and drawing of a frame's clipped primitives, and the toolkit's
// textures with their shared samplers. The caller holds the renderer's lock: write for creation,
// upload and texture changes, read for drawing. The rules that need no GPU (clip rectangles,
// growth, labels, entry choice) are plain functions here too.
#pragma once
#include "gpu-painter/src/records.hpp"

#include <span>
#include <string>
#include <string_view>

namespace gpu_painter {

// ---- Creation ----------------------------------------------------------------------------------

inline constexpr std::uint64_t vertex_bytes = 20;
inline constexpr std::uint64_t index_bytes = 4;
inline constexpr std::uint64_t initial_vertex_buffer_bytes = 1024 * vertex_bytes;  // 20,480
inline constexpr std::uint64_t initial_index_buffer_bytes = 3072 * index_bytes;    // 12,288
inline constexpr std::size_t initial_slice_capacity = 64;

// The fragment entry that fits a framebuffer format: the wide entry for Rgba16Float, the linear
// entry for sRGB formats, the gamma entry otherwise.
[[nodiscard]] const char* fragment_entry_for(gpu::TextureFormat format);

// The uniform block at the renderer's creation: no screen size yet, white 1.0.
[[nodiscard]] Locals initial_locals(const RenderOptions& options);

[[nodiscard]] gpu::RenderPipelineDescriptor render_pipeline_descriptor(const gpu::ShaderModule& module,
                                                                       const gpu::PipelineLayout& layout,
                                                                       const RenderOptions& options,
                                                                       gpu::TextureFormat format);
[[nodiscard]] gpu::RenderPipeline build_render_pipeline(const gpu::Device& device, const gpu::ShaderModule& module,
                                                        const gpu::PipelineLayout& layout,
                                                        const RenderOptions& options, gpu::TextureFormat format);
[[nodiscard]] gpu::Buffer new_vertex_buffer(const gpu::Device& device, std::uint64_t size);
[[nodiscard]] gpu::Buffer new_index_buffer(const gpu::Device& device, std::uint64_t size);
[[nodiscard]] MeshRenderer create_mesh_renderer(const gpu::Device& device, gpu::TextureFormat target_format,
                                                const RenderOptions& options);

// ---- One frame -------------------------------------------------------------------------------

// The uniform block of a frame on a surface of `screen`.
[[nodiscard]] Locals frame_locals(const FrameScreen& screen, const RenderOptions& options);

// The capacity a mesh buffer needs for `required` bytes: unchanged when it fits, else the larger
// of twice the capacity and the need.
[[nodiscard]] std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t required);

struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The scissor rectangle in pixels of a clip rectangle in points, inside a W x H target.
[[nodiscard]] PixelRect pixel_clip_rect(const gui::Rect& clip_rect, float pixels_per_point,
                                        std::array<std::uint32_t, 2> size_px);

struct PixelViewport {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const PixelViewport&, const PixelViewport&) = default;
};

// A custom paint's viewport in pixels, clamped to the target; none when nothing of it is left.
[[nodiscard]] std::optional<PixelViewport> custom_paint_viewport(const gui::Rect& rect, float pixels_per_point,
                                                                 std::array<std::uint32_t, 2> size_px);

// Writes the uniform block when it changed and uploads every mesh into the growable buffers;
// runs the custom paints' prepare steps and returns their command buffers.
[[nodiscard]] std::vector<gpu::CommandBuffer> update_gpu_buffers(MeshRenderer& renderer, const gpu::Device& device,
                                                                 const gpu::Queue& queue,
                                                                 gpu::CommandEncoder& encoder,
                                                                 std::span<const gui::ClippedPrimitive> primitives,
                                                                 const FrameScreen& screen);

// Records every primitive into the pass, each under its own scissor rectangle.
void draw_primitives(const MeshRenderer& renderer, gpu::RenderPassEncoder& pass,
                     std::span<const gui::ClippedPrimitive> primitives, const FrameScreen& screen);

// ---- Textures and samplers -------------------------------------------------------------------

// "ui_texid_Managed(3)": the label of a texture id's texture and bind groups.
[[nodiscard]] std::string texture_label(gui::TextureId id);
// "ui sampler (mag: Linear, min Linear)".
[[nodiscard]] std::string sampler_label(const gui::TextureOptions& options);
[[nodiscard]] gpu::SamplerDescriptor sampler_descriptor_for(const gui::TextureOptions& options);

// Creates, replaces or patches the id's texture from the delta.
void apply_texture_delta(MeshRenderer& renderer, const gpu::Device& device, const gpu::Queue& queue,
                         gui::TextureId id, const gui::ImageDelta& delta);
// Drops the id's entry and destroys its texture; nothing when there is none.
void remove_texture(MeshRenderer& renderer, gui::TextureId id);
[[nodiscard]] gpu::Sampler sampler_for_options(MeshRenderer& renderer, const gpu::Device& device,
                                               const gui::TextureOptions& options);
[[nodiscard]] std::optional<TextureEntry> take_texture_entry(std::unordered_map<gui::TextureId, TextureEntry>& textures,
                                                             gui::TextureId id);
[[nodiscard]] const TextureEntry* find_texture_slot(const std::unordered_map<gui::TextureId, TextureEntry>& textures,
                                                    gui::TextureId id);

}  // namespace gpu_painter
