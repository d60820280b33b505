// The GPU layer's front end: WebGPU-shaped objects over a Direct3D 12 or an OpenGL 3.3 back end,
// exactly as wide as the painter needs. Shaders come in as WGSL text.
//
// Ownership: Instance, Adapter, Surface, Device, Queue, Buffer, Texture, Sampler, BindGroupLayout,
// BindGroup, PipelineLayout, ShaderModule and RenderPipeline are shared handles (copyable,
// reference-counted, the object goes with its last handle; `operator bool` tells an empty
// handle). A TextureView is a small value that holds its texture. CommandEncoder,
// RenderPassEncoder, CommandBuffer and StagingArea are move-only and live for one frame.
// A Queue is a handle on its device. Objects keep what they were made from alive.
//
// Errors: creating an instance never fails (a back end that cannot start offers no adapters);
// adapter, device and surface requests return an error text. Any misuse of a device (a
// validation error) ends the process through base::fatal with one message that names the object.
// Everything runs on one thread at a time; map callbacks run inside Queue::submit or Device::poll.
#pragma once
#include "platform/gpu/types.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gpu {

namespace detail {
class Object;
struct CommandList;
void retain(Object* object) noexcept;
void release(Object* object) noexcept;

// The reference-counting part of every shared handle.
class SharedHandle {
public:
  SharedHandle() = default;
  explicit SharedHandle(Object* object) noexcept : m_object(object) { retain(m_object); }
  SharedHandle(const SharedHandle& other) noexcept : m_object(other.m_object) { retain(m_object); }
  SharedHandle(SharedHandle&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  SharedHandle& operator=(const SharedHandle& other) noexcept {
    retain(other.m_object);
    release(m_object);
    m_object = other.m_object;
    return *this;
  }
  SharedHandle& operator=(SharedHandle&& other) noexcept {
    if (this != &other) {
      release(m_object);
      m_object = other.m_object;
      other.m_object = nullptr;
    }
    return *this;
  }
  ~SharedHandle() { release(m_object); }

  [[nodiscard]] explicit operator bool() const { return m_object != nullptr; }
  // The object behind the handle, for the back ends.
  [[nodiscard]] Object* object() const { return m_object; }
  friend bool operator==(const SharedHandle& a, const SharedHandle& b) { return a.m_object == b.m_object; }

private:
  Object* m_object = nullptr;
};
}  // namespace detail

class Adapter;
class Buffer;
class CommandBuffer;
class CommandEncoder;
class Device;
class Queue;
class RenderPassEncoder;
class Surface;
class Texture;

// ---- Instance, adapters, surfaces ------------------------------------------------------------

struct RequestAdapterOptions;
struct SurfaceTexture;

class Instance : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
  // Every adapter of the instance's back ends whose bit is in `backends`, in the layer's order
  // (Direct3D 12 first, then GL).
  [[nodiscard]] std::vector<Adapter> enumerate_adapters(Backends backends = Backends::all) const;
  // The best adapter for the options: those that can present to the compatible surface (when one
  // is given), ordered by device type for the power preference, ties in the layer's order.
  [[nodiscard]] std::expected<Adapter, std::string> request_adapter(const RequestAdapterOptions& options) const;
  // A surface for a native window (an HWND on Windows).
  [[nodiscard]] std::expected<Surface, std::string> create_surface(void* window) const;
};

[[nodiscard]] Instance create_instance(const InstanceDescriptor& descriptor = {});

class Adapter : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
  [[nodiscard]] const AdapterInfo& info() const;
  [[nodiscard]] const Limits& limits() const;
  [[nodiscard]] Features features() const;
  // Fails when a required limit or feature is beyond the adapter, or the back end cannot make
  // the device.
  [[nodiscard]] std::expected<Device, std::string> request_device(const DeviceDescriptor& descriptor = {}) const;
};

class Surface : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
  [[nodiscard]] SurfaceCapabilities capabilities(const Adapter& adapter) const;
  // Checks the configuration against the capabilities and the device's limits, resolves the
  // automatic present and alpha modes, and (re)makes the surface's textures.
  void configure(const Device& device, const SurfaceConfiguration& configuration) const;
  void unconfigure() const;
  // The texture to draw the next frame into; status says whether there is one.
  [[nodiscard]] SurfaceTexture get_current_texture() const;
  // Shows the texture acquired last.
  void present() const;
};

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::none;
  bool force_fallback_adapter = false;  // only CPU adapters
  Surface compatible_surface;           // empty: any adapter
};

// ---- Resources -------------------------------------------------------------------------------

// A map callback runs once with the outcome, inside a later Queue::submit or Device::poll. One
// that is dropped unrun (its device went away) releases what it holds without running.
using MapCallback = std::move_only_function<void(MapAsyncStatus)>;

class Buffer : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
  [[nodiscard]] std::uint64_t size() const;
  [[nodiscard]] BufferUsage usage() const;
  [[nodiscard]] BufferMapState map_state() const;
  // Asks for [offset, offset + size) to be readable (mode read, usage map_read) once the GPU work
  // submitted so far is done.
  void map_async(MapMode mode, std::uint64_t offset, std::uint64_t size, MapCallback callback) const;
  // The mapped bytes: writable while mapped at creation, readable after a read mapping.
  [[nodiscard]] std::span<std::byte> get_mapped_range(std::uint64_t offset = 0, std::uint64_t size = whole_size) const;
  [[nodiscard]] std::span<const std::byte> get_const_mapped_range(std::uint64_t offset = 0,
                                                                  std::uint64_t size = whole_size) const;
  void unmap() const;
  // Gives the memory back now; the buffer may not be used afterwards.
  void destroy() const;
};

class TextureView;

class Texture : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
  [[nodiscard]] Extent3D size() const;
  [[nodiscard]] std::uint32_t width() const { return size().width; }
  [[nodiscard]] std::uint32_t height() const { return size().height; }
  [[nodiscard]] std::uint32_t depth_or_array_layers() const { return size().depth_or_array_layers; }
  [[nodiscard]] std::uint32_t mip_level_count() const;
  [[nodiscard]] std::uint32_t sample_count() const;
  [[nodiscard]] TextureDimension dimension() const;
  [[nodiscard]] TextureFormat format() const;
  [[nodiscard]] TextureUsage usage() const;
  [[nodiscard]] TextureView create_view(const TextureViewDescriptor& descriptor = {}) const;
  // Gives the memory back now; the texture may not be used afterwards.
  void destroy() const;
};

// A view is a texture plus the part of it that the view shows; copying one is cheap.
class TextureView {
public:
  TextureView() = default;
  [[nodiscard]] explicit operator bool() const { return static_cast<bool>(m_texture); }
  [[nodiscard]] const Texture& texture() const { return m_texture; }
  [[nodiscard]] TextureFormat format() const { return m_format; }
  [[nodiscard]] TextureViewDimension dimension() const { return m_dimension; }
  [[nodiscard]] TextureAspect aspect() const { return m_aspect; }
  [[nodiscard]] std::uint32_t base_mip_level() const { return m_base_mip_level; }
  [[nodiscard]] std::uint32_t mip_level_count() const { return m_mip_level_count; }
  [[nodiscard]] std::uint32_t base_array_layer() const { return m_base_array_layer; }
  [[nodiscard]] std::uint32_t array_layer_count() const { return m_array_layer_count; }
  // The size of the view's first mip level.
  [[nodiscard]] std::uint32_t width() const;
  [[nodiscard]] std::uint32_t height() const;

private:
  friend class Texture;
  Texture m_texture;
  TextureFormat m_format = TextureFormat::undefined;
  TextureViewDimension m_dimension = TextureViewDimension::undefined;
  TextureAspect m_aspect = TextureAspect::all;
  std::uint32_t m_base_mip_level = 0;
  std::uint32_t m_mip_level_count = 0;
  std::uint32_t m_base_array_layer = 0;
  std::uint32_t m_array_layer_count = 0;
};

struct SurfaceTexture {
  Texture texture;  // empty unless status is success or suboptimal
  SurfaceTextureStatus status = SurfaceTextureStatus::other;
};

class Sampler : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
};

// ---- Bindings and pipelines ------------------------------------------------------------------

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  ShaderStage visibility = ShaderStage::none;
  std::variant<BufferBindingLayout, SamplerBindingLayout, TextureBindingLayout> type;
};
struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};
class BindGroupLayout : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
};

struct BufferBinding {
  Buffer buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = whole_size;
};
struct BindGroupEntry {
  std::uint32_t binding = 0;
  std::variant<BufferBinding, Sampler, TextureView> resource;
};
struct BindGroupDescriptor {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};
class BindGroup : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayout> bind_group_layouts;
};
class PipelineLayout : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
};

struct ShaderModuleDescriptor {
  std::string label;
  std::string_view wgsl;  // read during the call
};
class ShaderModule : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
};

// An empty entry point names the module's only entry point of that stage.
struct VertexState {
  ShaderModule module;
  std::string entry_point;
  std::vector<VertexBufferLayout> buffers;
};
struct FragmentState {
  ShaderModule module;
  std::string entry_point;
  std::vector<ColorTargetState> targets;
};
struct RenderPipelineDescriptor {
  std::string label;
  PipelineLayout layout;  // empty: derived from the shaders' bindings
  VertexState vertex;
  PrimitiveState primitive;
  std::optional<DepthStencilState> depth_stencil;
  MultisampleState multisample;
  std::optional<FragmentState> fragment;
};
class RenderPipeline : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
  // The layout of one bind group; for a pipeline with a derived layout, the derived one.
  [[nodiscard]] BindGroupLayout get_bind_group_layout(std::uint32_t group_index) const;
};

// ---- Commands --------------------------------------------------------------------------------

struct TexelCopyTextureInfo {
  Texture texture;
  std::uint32_t mip_level = 0;
  Origin3D origin;
  TextureAspect aspect = TextureAspect::all;
};
struct TexelCopyBufferInfo {
  TexelCopyBufferLayout layout;
  Buffer buffer;
};

struct RenderPassColorAttachment {
  TextureView view;
  TextureView resolve_target;  // empty: no resolve
  LoadOp load_op = LoadOp::clear;
  StoreOp store_op = StoreOp::store;
  Color clear_value;
};
struct RenderPassDepthStencilAttachment {
  TextureView view;
  LoadOp depth_load_op = LoadOp::clear;
  StoreOp depth_store_op = StoreOp::store;
  float depth_clear_value = 1.0f;
  bool depth_read_only = false;
  LoadOp stencil_load_op = LoadOp::clear;
  StoreOp stencil_store_op = StoreOp::store;
  std::uint32_t stencil_clear_value = 0;
  bool stencil_read_only = false;
};
// The attachment list is borrowed for the call, so a frame can pass an array on its stack.
struct RenderPassDescriptor {
  std::string label;
  std::span<const RenderPassColorAttachment> color_attachments;
  std::optional<RenderPassDepthStencilAttachment> depth_stencil_attachment;
};

struct CommandEncoderDescriptor {
  std::string label;
};
struct CommandBufferDescriptor {
  std::string label;
};

// Recorded work, made by CommandEncoder::finish and used up by Queue::submit.
class CommandBuffer {
public:
  CommandBuffer() = default;
  CommandBuffer(CommandBuffer&& other) noexcept;
  CommandBuffer& operator=(CommandBuffer&& other) noexcept;
  ~CommandBuffer();
  [[nodiscard]] explicit operator bool() const { return m_list != nullptr; }

private:
  friend class CommandEncoder;
  friend class Queue;
  detail::SharedHandle m_device;
  detail::CommandList* m_list = nullptr;
};

// Records one render pass into its command encoder; end() closes it. The encoder must outlive
// the pass and records nothing else until the pass has ended.
class RenderPassEncoder {
public:
  RenderPassEncoder() = default;
  RenderPassEncoder(RenderPassEncoder&& other) noexcept;
  RenderPassEncoder& operator=(RenderPassEncoder&& other) noexcept;
  ~RenderPassEncoder();
  [[nodiscard]] explicit operator bool() const { return m_list != nullptr; }

  void set_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(std::uint32_t group_index, const BindGroup& group,
                      std::span<const std::uint32_t> dynamic_offsets = {});
  void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0,
                         std::uint64_t size = whole_size);
  void set_index_buffer(const Buffer& buffer, IndexFormat format, std::uint64_t offset = 0,
                        std::uint64_t size = whole_size);
  // Rectangles are in pixels of the attachments, y measured downwards from the top row.
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1, std::uint32_t first_index = 0,
                    std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);
  void end();

private:
  friend class CommandEncoder;
  detail::CommandList* m_list = nullptr;
  std::uint64_t m_generation = 0;
};

class CommandEncoder {
public:
  CommandEncoder() = default;
  CommandEncoder(CommandEncoder&& other) noexcept;
  CommandEncoder& operator=(CommandEncoder&& other) noexcept;
  ~CommandEncoder();
  [[nodiscard]] explicit operator bool() const { return m_list != nullptr; }

  [[nodiscard]] RenderPassEncoder begin_render_pass(const RenderPassDescriptor& descriptor);
  // Rows in the buffer start bytes_per_row apart, a multiple of 256 (see padded_bytes_per_row).
  void copy_texture_to_buffer(const TexelCopyTextureInfo& source, const TexelCopyBufferInfo& destination,
                              const Extent3D& copy_size);
  [[nodiscard]] CommandBuffer finish(const CommandBufferDescriptor& descriptor = {});

private:
  friend class Device;
  detail::SharedHandle m_device;
  detail::CommandList* m_list = nullptr;
};

// A piece of the queue's upload memory for one buffer range, filled by the caller in place;
// dropping it (or release()) schedules the copy into the buffer before the next submitted work.
class StagingArea {
public:
  StagingArea() = default;
  StagingArea(StagingArea&& other) noexcept;
  StagingArea& operator=(StagingArea&& other) noexcept;
  ~StagingArea();
  [[nodiscard]] std::span<std::byte> data() const { return m_data; }
  void release();

private:
  friend class Queue;
  detail::SharedHandle m_device;
  detail::SharedHandle m_buffer;
  std::uint64_t m_offset = 0;
  std::span<std::byte> m_data;
};

class Queue : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
  // Copies `data` into the buffer before any work submitted after this call.
  void write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) const;
  // Upload memory for [offset, offset + size) of the buffer; none when the layer has none to give.
  [[nodiscard]] std::optional<StagingArea> write_buffer_with(const Buffer& buffer, std::uint64_t offset,
                                                             std::uint64_t size) const;
  // Copies rows of texels from `data` (laid out as `layout` says) into the texture.
  void write_texture(const TexelCopyTextureInfo& destination, std::span<const std::byte> data,
                     const TexelCopyBufferLayout& layout, const Extent3D& size) const;
  // Runs the command buffers in order, then the callbacks of mappings that have completed.
  void submit(std::span<CommandBuffer> command_buffers) const;
  void submit(CommandBuffer&& command_buffer) const;
};

class Device : public detail::SharedHandle {
public:
  using SharedHandle::SharedHandle;
  [[nodiscard]] Queue queue() const;
  [[nodiscard]] const Limits& limits() const;
  [[nodiscard]] Features features() const;
  [[nodiscard]] const AdapterInfo& adapter_info() const;

  [[nodiscard]] Buffer create_buffer(const BufferDescriptor& descriptor) const;
  [[nodiscard]] Texture create_texture(const TextureDescriptor& descriptor) const;
  [[nodiscard]] Sampler create_sampler(const SamplerDescriptor& descriptor = {}) const;
  [[nodiscard]] BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const;
  [[nodiscard]] BindGroup create_bind_group(const BindGroupDescriptor& descriptor) const;
  [[nodiscard]] PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) const;
  // WGSL that the layer cannot take is a validation error whose message holds line and column.
  [[nodiscard]] ShaderModule create_shader_module(const ShaderModuleDescriptor& descriptor) const;
  [[nodiscard]] RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& descriptor) const;
  [[nodiscard]] CommandEncoder create_command_encoder(const CommandEncoderDescriptor& descriptor = {}) const;

  // Runs the callbacks of mappings that have completed; with wait, first waits for all submitted
  // work. Returns true when no submitted work is left.
  bool poll(PollType type = PollType::poll) const;
};

}  // namespace gpu
