// The contract between the GPU layer's front end (gpu.hpp, front_*.cpp) and a back end
// (platform/gpu/gl, platform/gpu/d3d12). Not for the layer's users.
//
// The front end checks every call (a misuse is fatal before a back end sees it), resolves
// defaults, records commands into plain lists, keeps submitted lists (and so every object they
// name) alive until the back end reports their serial complete, and runs map callbacks. A back
// end makes the objects below by subclassing the *Base classes, executes command lists in order,
// and reports progress through completed_serial(). A back end registers itself with one line in
// registry.cpp: its type and a function that makes its InstanceBackend (which may offer nothing).
//
// What every back end keeps alike, so that one picture comes out of each:
// - Row 0 of a texture in memory is its top row; viewport and scissor rectangles count rows from
//   it, and presenting shows row 0 at the top of the window.
// - Copies to buffers write rows bytes_per_row apart (a multiple of 256), texels as the format
//   lays them out (Bgra8Unorm: B, G, R, A).
// - A swap chain's acquire() answers outdated when the window's client size differs from the
//   configuration (a minimised window has none), lost when the window is gone.
// - Adapters are listed by the layer in registry order; a back end that cannot start (a system
//   library missing, no device) offers none and never fails the instance.
#pragma once
#include "platform/gpu/gpu.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <utility>

namespace gpu::wgsl {
struct Module;
}

namespace gpu::detail {

// ---- Reference counting ----------------------------------------------------------------------

// Every shared object. The count starts at 0; the first Ref or handle takes it to 1.
class Object {
public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  void retain() noexcept { m_references.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

private:
  std::atomic<std::uint32_t> m_references{0};
};

// An owning pointer to an Object subclass, for the layer's insides.
template <typename T>
class Ref {
public:
  Ref() = default;
  Ref(T* object) noexcept : m_object(object) {  // NOLINT: implicit on purpose
    if (m_object) m_object->retain();
  }
  Ref(const Ref& other) noexcept : Ref(other.m_object) {}
  Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) noexcept : Ref(other.get()) {}
  template <typename U>
    requires std::is_convertible_v<U*, T*>
  Ref(Ref<U>&& other) noexcept : m_object(other.leak()) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~Ref() {
    if (m_object) m_object->release();
  }

  [[nodiscard]] T* get() const { return m_object; }
  T* operator->() const { return m_object; }
  T& operator*() const { return *m_object; }
  [[nodiscard]] explicit operator bool() const { return m_object != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.m_object == b.m_object; }
  // Hands the reference to the caller without releasing it.
  [[nodiscard]] T* leak() { return std::exchange(m_object, nullptr); }

private:
  T* m_object = nullptr;
};

template <typename T, typename... Args>
[[nodiscard]] Ref<T> make_ref(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// The object behind a public handle, as the type the front end made it with.
template <typename T>
[[nodiscard]] T& object_of(const SharedHandle& handle) {
  return static_cast<T&>(*handle.object());
}
template <typename T>
[[nodiscard]] T* object_or_null(const SharedHandle& handle) {
  return static_cast<T*>(handle.object());
}

// ---- Objects that back ends make -------------------------------------------------------------

class AdapterBase;
class BufferBase;
class DeviceBase;
class SwapChainBase;
class TextureBase;

// One back end inside one instance.
class InstanceBackend : public Object {
public:
  [[nodiscard]] virtual BackendType type() const = 0;
  // The adapters the back end offers (none when it cannot start). Asked once per instance.
  [[nodiscard]] virtual std::vector<Ref<AdapterBase>> enumerate_adapters() = 0;
};

using InstanceBackendFactory = Ref<InstanceBackend> (*)(const InstanceDescriptor& descriptor);
struct BackendRegistration {
  BackendType type;
  InstanceBackendFactory create;  // null: the back end is not part of this build
};
// Every back end in the layer's order (registry.cpp).
[[nodiscard]] std::span<const BackendRegistration> registered_backends();

class AdapterBase : public Object {
public:
  AdapterInfo info;
  Limits limits;
  Features features = Features::none;
  Ref<InstanceBackend> backend;  // kept alive by its adapters
  // Why the back end's shader compiler cannot build what the translator writes (empty when it
  // can). Such an adapter is listed but never chosen by an adapter request.
  std::string shader_refusal;

  // What the adapter can do with the window; empty lists when it cannot present to it.
  [[nodiscard]] virtual SurfaceCapabilities surface_capabilities(void* window) = 0;
  // The descriptor's limits and features have been checked against the adapter's.
  [[nodiscard]] virtual std::expected<Ref<DeviceBase>, std::string> create_device(const DeviceDescriptor& descriptor) = 0;
};

class BufferBase : public Object {
public:
  explicit BufferBase(const BufferDescriptor& descriptor) : info(descriptor) {}
  const BufferDescriptor info;  // usage as asked; size as asked (back ends may round storage up)

  // Front-end state.
  Ref<Object> device;  // the DeviceBase that made it
  BufferMapState map_state = BufferMapState::unmapped;
  std::uint64_t map_request = 0;  // counts map_async calls; a stale pending entry is aborted
  MapMode map_mode = MapMode::read;
  std::uint64_t map_offset = 0;
  std::span<std::byte> mapped;  // the whole mapped range while mapped
  bool destroyed = false;
  std::uint64_t last_use_serial = 0;  // the last submission that named the buffer

  // Writable memory for the whole buffer; unmap() then makes it the buffer's content.
  [[nodiscard]] virtual std::span<std::byte> map_at_creation() = 0;
  // Called once every submission that used the buffer is complete: the range, readable (or
  // writable for MapMode::write). Empty span: the mapping failed.
  [[nodiscard]] virtual std::span<std::byte> map(MapMode mode, std::uint64_t offset, std::uint64_t size) = 0;
  virtual void unmap() = 0;
  // Free the memory once the submissions made so far are complete (the front end stops using
  // the object at once; DeviceBase::submitted_serial tells the last one).
  virtual void destroy() = 0;
};

class TextureBase : public Object {
public:
  explicit TextureBase(const TextureDescriptor& descriptor) : info(descriptor) {}
  const TextureDescriptor info;
  bool destroyed = false;       // front end
  bool surface_owned = false;   // set by the swap chain: the front end refuses destroy()

  virtual void destroy() = 0;  // as BufferBase::destroy
};

class SamplerBase : public Object {
public:
  explicit SamplerBase(const SamplerDescriptor& descriptor) : info(descriptor) {}
  const SamplerDescriptor info;
};

// Layouts and bind groups: the front end's resolved records. A back end that needs more
// overrides the matching DeviceBase::create_* and subclasses these.
struct BindGroupLayoutInfo {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;  // ascending binding numbers, each once
};
class BindGroupLayoutBase : public Object {
public:
  explicit BindGroupLayoutBase(BindGroupLayoutInfo layout) : info(std::move(layout)) {}
  const BindGroupLayoutInfo info;
  [[nodiscard]] const BindGroupLayoutEntry* find(std::uint32_t binding) const;
};

struct BoundBuffer {
  Ref<BufferBase> buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // resolved: never whole_size
};
struct BoundEntry {
  std::uint32_t binding = 0;
  std::variant<BoundBuffer, Ref<SamplerBase>, TextureView> resource;
};
struct BindGroupInfo {
  std::string label;
  Ref<BindGroupLayoutBase> layout;
  std::vector<BoundEntry> entries;  // one per layout entry, same order
};
class BindGroupBase : public Object {
public:
  explicit BindGroupBase(BindGroupInfo group) : info(std::move(group)) {}
  const BindGroupInfo info;
};

struct PipelineLayoutInfo {
  std::string label;
  std::vector<Ref<BindGroupLayoutBase>> bind_group_layouts;
};
class PipelineLayoutBase : public Object {
public:
  explicit PipelineLayoutBase(PipelineLayoutInfo layout) : info(std::move(layout)) {}
  const PipelineLayoutInfo info;
};

// Front-end only: the checked WGSL. Back ends translate it per entry point when they make a
// pipeline (gpu::wgsl::translate).
class ShaderModuleBase : public Object {
public:
  std::string label;
  std::shared_ptr<const wgsl::Module> module;
};

struct RenderPipelineInfo {
  std::string label;
  Ref<PipelineLayoutBase> layout;  // never empty: derived when the descriptor had none
  Ref<ShaderModuleBase> vertex_module;
  std::string vertex_entry_point;   // resolved name
  std::vector<VertexBufferLayout> vertex_buffers;
  PrimitiveState primitive;
  std::optional<DepthStencilState> depth_stencil;
  MultisampleState multisample;
  Ref<ShaderModuleBase> fragment_module;  // empty: no fragment stage
  std::string fragment_entry_point;
  std::vector<ColorTargetState> targets;
};
class RenderPipelineBase : public Object {
public:
  explicit RenderPipelineBase(RenderPipelineInfo pipeline) : info(std::move(pipeline)) {}
  const RenderPipelineInfo info;
};

// One window's presentable textures on one device.
class SwapChainBase : public Object {
public:
  // The configuration is checked and its automatic modes resolved; size non-zero.
  virtual void configure(const SurfaceConfiguration& configuration) = 0;
  virtual void unconfigure() = 0;
  // The next texture (usage and format as configured, surface_owned set) or a failure status.
  [[nodiscard]] virtual std::pair<SurfaceTextureStatus, Ref<TextureBase>> acquire() = 0;
  // Shows the acquired texture; every submission made before is drawn first.
  virtual void present() = 0;
};

// ---- Recorded commands -----------------------------------------------------------------------

// At the start of a pass the viewport and the scissor cover the whole attachment and nothing is
// bound; a back end resets its own state to match.
struct BeginRenderPassCommand {
  std::uint32_t first_color_attachment = 0;  // into CommandList::color_attachments
  std::uint32_t color_attachment_count = 0;
  std::optional<RenderPassDepthStencilAttachment> depth_stencil;
  std::uint32_t width = 0;  // the attachments' size
  std::uint32_t height = 0;
  std::uint32_t sample_count = 1;
};
struct EndRenderPassCommand {};
struct SetPipelineCommand {
  Ref<RenderPipelineBase> pipeline;
};
struct SetBindGroupCommand {
  std::uint32_t group_index = 0;
  Ref<BindGroupBase> group;
  std::uint32_t first_dynamic_offset = 0;  // into CommandList::dynamic_offsets
  std::uint32_t dynamic_offset_count = 0;
};
struct SetVertexBufferCommand {
  std::uint32_t slot = 0;
  Ref<BufferBase> buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // resolved
};
struct SetIndexBufferCommand {
  Ref<BufferBase> buffer;
  IndexFormat format = IndexFormat::uint32;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // resolved
};
struct SetViewportCommand {
  float x = 0, y = 0, width = 0, height = 0, min_depth = 0, max_depth = 1;
};
struct SetScissorRectCommand {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct DrawCommand {
  std::uint32_t vertex_count = 0, instance_count = 1, first_vertex = 0, first_instance = 0;
};
struct DrawIndexedCommand {
  std::uint32_t index_count = 0, instance_count = 1, first_index = 0;
  std::int32_t base_vertex = 0;
  std::uint32_t first_instance = 0;
};
struct CopyTextureToBufferCommand {
  Ref<TextureBase> texture;
  std::uint32_t mip_level = 0;
  Origin3D origin;
  TextureAspect aspect = TextureAspect::all;
  Ref<BufferBase> buffer;
  TexelCopyBufferLayout layout;  // rows_per_image resolved
  Extent3D size;
};

using Command = std::variant<BeginRenderPassCommand, EndRenderPassCommand, SetPipelineCommand, SetBindGroupCommand,
                             SetVertexBufferCommand, SetIndexBufferCommand, SetViewportCommand, SetScissorRectCommand,
                             DrawCommand, DrawIndexedCommand, CopyTextureToBufferCommand>;

// What validation of an open render pass needs; the front end's.
struct PassState {
  bool open = false;
  std::uint32_t width = 0, height = 0, sample_count = 1;
  std::uint32_t color_count = 0;
  std::array<TextureFormat, 8> color_formats{};
  TextureFormat depth_format = TextureFormat::undefined;
  Ref<RenderPipelineBase> pipeline;
  std::array<Ref<BindGroupBase>, 4> groups;
  std::array<std::uint64_t, 8> vertex_buffer_sizes{};  // 0: slot unset
  std::uint64_t index_buffer_size = 0;
  IndexFormat index_format = IndexFormat::undefined;
};

// One encoder's recording, reused from a pool so that a warm frame allocates nothing.
struct CommandList {
  std::vector<Command> commands;
  std::vector<RenderPassColorAttachment> color_attachments;
  std::vector<std::uint32_t> dynamic_offsets;
  std::vector<Ref<Object>> keep_alive;  // objects the submission needs beyond those its commands name
  std::string label;
  PassState pass;
  bool finished = false;
  std::uint64_t generation = 0;  // counts reuses, so a pass outliving its encoder is caught
  void clear();
};

// ---- The device ------------------------------------------------------------------------------

struct PendingMap {
  Ref<BufferBase> buffer;
  MapMode mode = MapMode::read;
  std::uint64_t offset = 0, size = 0;
  std::uint64_t ready_serial = 0;
  std::uint64_t request = 0;
  MapCallback callback;
};
struct InFlight {
  std::uint64_t serial = 0;
  std::unique_ptr<CommandList> list;
};

// Users' Device and Queue handles hold the front end's own handle object, whose end waits for
// the device to go idle and drops what the device keeps for later (submitted lists, pending maps
// and their callbacks, unrun), so that objects that hold their device do not keep it for ever.
class DeviceBase : public Object {
public:
  ~DeviceBase() override;

  // Set by the front end once the back end has made the device.
  std::string label;
  Limits limits;
  Features features = Features::none;
  Ref<AdapterBase> adapter;

  // Front-end state: serials count submissions from 1; 0 means "nothing".
  std::uint64_t submitted_serial = 0;
  std::vector<std::unique_ptr<CommandList>> free_lists;
  std::vector<InFlight> in_flight;
  std::vector<Ref<Object>> written_since_submit;  // queue-write targets, kept to the next submit
  std::vector<PendingMap> pending_maps;
  std::vector<PendingMap> ready_maps;  // scratch for running callbacks without allocating
  bool processing = false;             // inside process_completed

  [[nodiscard]] virtual Ref<BufferBase> create_buffer(const BufferDescriptor& descriptor) = 0;
  [[nodiscard]] virtual Ref<TextureBase> create_texture(const TextureDescriptor& descriptor) = 0;
  [[nodiscard]] virtual Ref<SamplerBase> create_sampler(const SamplerDescriptor& descriptor) = 0;
  [[nodiscard]] virtual Ref<BindGroupLayoutBase> create_bind_group_layout(BindGroupLayoutInfo info);
  [[nodiscard]] virtual Ref<BindGroupBase> create_bind_group(BindGroupInfo info);
  [[nodiscard]] virtual Ref<PipelineLayoutBase> create_pipeline_layout(PipelineLayoutInfo info);
  [[nodiscard]] virtual Ref<RenderPipelineBase> create_render_pipeline(RenderPipelineInfo info) = 0;
  // A swap chain for a window that the adapter said it can present to.
  [[nodiscard]] virtual Ref<SwapChainBase> create_swap_chain(void* window) = 0;

  // Queue writes take effect before the next submission's commands.
  virtual void write_buffer(BufferBase& buffer, std::uint64_t offset, std::span<const std::byte> data) = 0;
  // Upload memory of `size` bytes (empty span: none to give), handed back through
  // finish_staging in any order; several may be out at once.
  [[nodiscard]] virtual std::span<std::byte> begin_staging(std::uint64_t size) = 0;
  virtual void finish_staging(std::span<std::byte> area, BufferBase& buffer, std::uint64_t offset) = 0;
  virtual void write_texture(TextureBase& texture, std::uint32_t mip_level, Origin3D origin,
                             std::span<const std::byte> data, const TexelCopyBufferLayout& layout,
                             const Extent3D& size) = 0;
  // Runs the lists in order as one submission numbered `serial` (one more than the last).
  virtual void submit(std::span<CommandList* const> lists, std::uint64_t serial) = 0;
  // The highest serial whose work is complete; never blocks.
  [[nodiscard]] virtual std::uint64_t completed_serial() = 0;
  // Blocks until every submission is complete.
  virtual void wait_idle() = 0;
};

// The one way a misuse of the layer is reported: "gpu validation error: <what> '<label>': <why>".
[[noreturn]] void validation_error(std::string_view what, std::string_view label, std::string_view message);

}  // namespace gpu::detail
