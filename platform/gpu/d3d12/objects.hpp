// The Direct3D 12 back end's objects: the system libraries it loads at run time, its instance
// back end and adapters, the device with its direct queue, fence, descriptor heaps and upload
// memory, and the resources, pipelines and swap chains made on it.
//
// The front end hands over recorded command lists at submit; the device turns them into one
// D3D12 command list per submission, in order, so resource states are tracked exactly here.
#pragma once
#include "platform/gpu/backend.hpp"
#include "platform/gpu/d3d12/library.hpp"
#include "platform/gpu/wgsl/translate.hpp"

#include <optional>

namespace gpu::d3d12 {

using detail::Ref;

class D3d12Device;

// What an adapter of this back end is, from DXGI's flags and D3D12's architecture answer.
[[nodiscard]] DeviceType device_type_from(bool software_flag, bool unified_memory);

// The texture formats of one layer format: the resource's (typeless where views may differ), the
// render-target or depth-stencil view's, and the shader-resource view's.
struct DxgiFormats {
  DXGI_FORMAT resource = DXGI_FORMAT_UNKNOWN;
  DXGI_FORMAT target = DXGI_FORMAT_UNKNOWN;  // RTV or DSV
  DXGI_FORMAT shader = DXGI_FORMAT_UNKNOWN;  // SRV
};
[[nodiscard]] DxgiFormats dxgi_formats(TextureFormat format);

// ---- Descriptors -----------------------------------------------------------------------------

// Single CPU-only descriptors (render-target and depth-stencil views), from pages of one heap type.
class CpuDescriptorPool {
public:
  CpuDescriptorPool(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type) : m_device(device), m_type(type) {}
  [[nodiscard]] D3D12_CPU_DESCRIPTOR_HANDLE take();
  void give_back(D3D12_CPU_DESCRIPTOR_HANDLE handle) { m_free.push_back(handle); }

private:
  ID3D12Device* m_device;
  D3D12_DESCRIPTOR_HEAP_TYPE m_type;
  std::vector<Com<ID3D12DescriptorHeap>> m_pages;
  std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> m_free;
};

// One shader-visible heap, handed out in runs for bind groups (first fit, merged when freed).
class ShaderVisibleHeap {
public:
  ShaderVisibleHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, std::uint32_t capacity);
  [[nodiscard]] ID3D12DescriptorHeap* heap() const { return m_heap.get(); }
  // The first of `count` consecutive descriptors; none when the heap is full.
  [[nodiscard]] std::optional<std::uint32_t> take(std::uint32_t count);
  void give_back(std::uint32_t first, std::uint32_t count);
  [[nodiscard]] D3D12_CPU_DESCRIPTOR_HANDLE cpu(std::uint32_t index) const;
  [[nodiscard]] D3D12_GPU_DESCRIPTOR_HANDLE gpu(std::uint32_t index) const;

private:
  struct Run {
    std::uint32_t first = 0, count = 0;
  };
  Com<ID3D12DescriptorHeap> m_heap;
  std::uint32_t m_increment = 0;
  D3D12_CPU_DESCRIPTOR_HANDLE m_cpu_start{};
  D3D12_GPU_DESCRIPTOR_HANDLE m_gpu_start{};
  std::vector<Run> m_free;  // ascending, never touching
};

// ---- State tracking --------------------------------------------------------------------------

// The state of one resource as the commands recorded so far leave it. Buffers fall back to the
// common state after every submission (D3D12 decays them), textures keep theirs.
struct TrackedState {
  D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
  std::uint64_t serial = 0;  // the submission that set `state` (buffers only)
  bool fixed = false;        // upload and read-back heaps never change state
  bool decays = false;
};

// ---- Instance and adapters -------------------------------------------------------------------

class D3d12Instance final : public detail::InstanceBackend {
public:
  D3d12Instance(std::shared_ptr<const Library> library, const InstanceDescriptor& descriptor);
  [[nodiscard]] BackendType type() const override { return BackendType::dx12; }
  [[nodiscard]] std::vector<Ref<detail::AdapterBase>> enumerate_adapters() override;

private:
  std::shared_ptr<const Library> m_library;
  InstanceDescriptor m_descriptor;
};

class D3d12Adapter final : public detail::AdapterBase {
public:
  std::shared_ptr<const Library> library;
  Com<IDXGIFactory4> factory;
  Com<IDXGIAdapter1> dxgi_adapter;
  Com<ID3D12Device> device;  // D3D12 hands out one device per adapter; kept from the probe
  BackendOptions options;
  bool tearing = false;           // immediate presentation without vertical sync
  bool composition = false;       // swap chains for composition visuals can be had
  D3D_SHADER_MODEL shader_model = D3D_SHADER_MODEL_5_1;

  [[nodiscard]] SurfaceCapabilities surface_capabilities(void* window) override;
  [[nodiscard]] std::expected<Ref<detail::DeviceBase>, std::string> create_device(const DeviceDescriptor& descriptor) override;
};

// ---- Upload memory ---------------------------------------------------------------------------

// Pages of upload-heap memory, mapped for good. Queue writes and staging areas take pieces of the
// current page; a page is reused once nothing taken from it is outstanding, waiting for a
// submission, or in flight.
class UploadPages {
public:
  struct Piece {
    std::uint32_t page = 0;
    std::uint64_t offset = 0;
    std::span<std::byte> memory;
  };
  explicit UploadPages(ID3D12Device* device) : m_device(device) {}
  [[nodiscard]] Piece take(std::uint64_t size, std::uint64_t alignment, std::uint64_t completed);
  [[nodiscard]] ID3D12Resource* resource(std::uint32_t page) const { return m_pages[page].resource.get(); }
  [[nodiscard]] std::byte* memory(std::uint32_t page) const { return m_pages[page].memory; }
  // A piece handed out by begin_staging comes back.
  void returned(std::uint32_t page) { --m_pages[page].outstanding; }
  // A copy from the page has been recorded but not submitted yet / has been submitted.
  void queued(std::uint32_t page) { ++m_pages[page].queued; }
  void submitted(std::uint32_t page, std::uint64_t serial) {
    --m_pages[page].queued;
    m_pages[page].last_serial = serial;
  }
  // Which page a staging area's memory lies in.
  [[nodiscard]] std::uint32_t page_of(const std::byte* memory) const;
  void outstanding(std::uint32_t page) { ++m_pages[page].outstanding; }

private:
  struct Page {
    Com<ID3D12Resource> resource;
    std::byte* memory = nullptr;
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    std::uint32_t outstanding = 0;
    std::uint32_t queued = 0;
    std::uint64_t last_serial = 0;
  };
  [[nodiscard]] bool idle(const Page& page, std::uint64_t completed) const {
    return page.outstanding == 0 && page.queued == 0 && page.last_serial <= completed;
  }
  ID3D12Device* m_device;
  std::vector<Page> m_pages;
  std::uint32_t m_current = 0;
};

// ---- Resources -------------------------------------------------------------------------------

enum class HeapKind : std::uint32_t { gpu, upload, readback };

class D3d12Buffer final : public detail::BufferBase {
public:
  D3d12Buffer(Ref<D3d12Device> device, const BufferDescriptor& descriptor);
  ~D3d12Buffer() override;
  [[nodiscard]] ID3D12Resource* resource() const { return m_resource.get(); }
  [[nodiscard]] D3D12_GPU_VIRTUAL_ADDRESS address() const { return m_address; }
  [[nodiscard]] HeapKind heap() const { return m_heap; }
  TrackedState tracked;

  [[nodiscard]] std::span<std::byte> map_at_creation() override;
  [[nodiscard]] std::span<std::byte> map(MapMode mode, std::uint64_t offset, std::uint64_t size) override;
  void unmap() override;
  void destroy() override;

private:
  Ref<D3d12Device> m_device;
  Com<ID3D12Resource> m_resource;
  D3D12_GPU_VIRTUAL_ADDRESS m_address = 0;
  HeapKind m_heap = HeapKind::gpu;
  std::unique_ptr<std::byte[]> m_creation_data;  // mapped at creation on a GPU-only heap
  bool m_mapped = false;
};

class D3d12Texture final : public detail::TextureBase {
public:
  // A texture of the device's own.
  D3d12Texture(Ref<D3d12Device> device, const TextureDescriptor& descriptor);
  // A swap chain's buffer.
  D3d12Texture(Ref<D3d12Device> device, const TextureDescriptor& descriptor, Com<ID3D12Resource> buffer);
  ~D3d12Texture() override;
  [[nodiscard]] ID3D12Resource* resource() const { return m_resource.get(); }
  [[nodiscard]] std::uint32_t subresource(std::uint32_t mip, std::uint32_t layer) const {
    return mip + layer * info.mip_level_count;
  }
  TrackedState tracked;
  bool presentable = false;  // a swap chain's: back to the present state after each submission

  // A render-target or depth-stencil view of one mip level and layer in `format`, made on first
  // use and kept with the texture.
  [[nodiscard]] D3D12_CPU_DESCRIPTOR_HANDLE target_view(TextureFormat format, std::uint32_t mip, std::uint32_t layer);
  void destroy() override;
  // A swap chain lets go of its buffers before it resizes them.
  void detach();

private:
  struct TargetView {
    TextureFormat format;
    std::uint32_t mip, layer;
    D3D12_CPU_DESCRIPTOR_HANDLE handle;
  };
  void release_views();
  Ref<D3d12Device> m_device;
  Com<ID3D12Resource> m_resource;
  std::vector<TargetView> m_views;
};

class D3d12Sampler final : public detail::SamplerBase {
public:
  explicit D3d12Sampler(const SamplerDescriptor& descriptor);
  D3D12_SAMPLER_DESC desc{};
};

// A bind group's textures and samplers live in runs of the shader-visible heaps, in the order of
// the layout's entries; its uniform buffers are bound as root descriptors at draw time.
class D3d12BindGroup final : public detail::BindGroupBase {
public:
  D3d12BindGroup(Ref<D3d12Device> device, detail::BindGroupInfo info);
  ~D3d12BindGroup() override;
  std::uint32_t view_first = 0, view_count = 0;
  std::uint32_t sampler_first = 0, sampler_count = 0;

private:
  Ref<D3d12Device> m_device;
};

// How one bind group's entries reach the pipeline's root signature.
struct RootBinding {
  enum class Kind : std::uint32_t { uniform, view_table, sampler_table };
  Kind kind = Kind::uniform;
  std::uint32_t root_index = 0;
  std::uint32_t entry = 0;               // uniform: index into the group's entries
  std::int32_t dynamic_offset = -1;      // uniform: index among the group's dynamic offsets
};

class D3d12Pipeline final : public detail::RenderPipelineBase {
public:
  explicit D3d12Pipeline(detail::RenderPipelineInfo info) : RenderPipelineBase(std::move(info)) {}
  Com<ID3D12RootSignature> root_signature;
  Com<ID3D12PipelineState> state;
  D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  std::array<std::uint32_t, 8> strides{};
  std::array<std::vector<RootBinding>, 4> groups;
};

// ---- Swap chain ------------------------------------------------------------------------------

class D3d12SwapChain final : public detail::SwapChainBase {
public:
  D3d12SwapChain(Ref<D3d12Device> device, HWND window);
  ~D3d12SwapChain() override;
  void configure(const SurfaceConfiguration& configuration) override;
  void unconfigure() override;
  [[nodiscard]] std::pair<SurfaceTextureStatus, Ref<detail::TextureBase>> acquire() override;
  void present() override;

  // For tests: the DXGI swap chain, its waitable object (if any), and whether it was made for
  // a composition visual.
  [[nodiscard]] IDXGISwapChain3* dxgi() const { return m_swap_chain.get(); }
  [[nodiscard]] HANDLE latency_waitable() const { return m_waitable.get(); }
  [[nodiscard]] bool on_visual() const { return m_on_visual; }

private:
  void create(const SurfaceConfiguration& configuration);
  bool create_on_visual(const DXGI_SWAP_CHAIN_DESC1& desc);
  void release_buffers();
  Ref<D3d12Device> m_device;
  HWND m_window;
  Com<IDXGISwapChain3> m_swap_chain;
  win::Handle m_waitable;
  Com<IUnknown> m_composition_device;
  Com<IUnknown> m_composition_target;
  Com<IUnknown> m_composition_visual;
  bool m_on_visual = false;
  UINT m_flags = 0;
  std::optional<SurfaceConfiguration> m_configuration;
  std::vector<Ref<D3d12Texture>> m_buffers;
  std::uint32_t m_acquired = 0;
};

// What one submission's recording needs to remember beyond a single command. Kept by the device
// between submissions, so that a warm frame allocates nothing.
struct ExecutorScratch {
  struct Use {
    ID3D12Resource* resource;
    TrackedState* tracked;
    D3D12_RESOURCE_STATES state;
  };
  std::vector<Use> uses;
  std::vector<D3d12Texture*> presentables;
};

// ---- Device ----------------------------------------------------------------------------------

class D3d12Device final : public detail::DeviceBase {
public:
  D3d12Device(Ref<D3d12Adapter> adapter, Com<ID3D12CommandQueue> queue, Com<ID3D12Fence> fence, ShaderCompiler compiler);
  ~D3d12Device() override;

  [[nodiscard]] ID3D12Device* d3d() const { return m_adapter->device.get(); }
  [[nodiscard]] ID3D12CommandQueue* queue() const { return m_queue.get(); }
  [[nodiscard]] const D3d12Adapter& d3d_adapter() const { return *m_adapter; }
  [[nodiscard]] ShaderCompiler shader_compiler() const { return m_compiler; }
  CpuDescriptorPool render_target_views;
  CpuDescriptorPool depth_stencil_views;
  ShaderVisibleHeap view_heap;
  ShaderVisibleHeap sampler_heap;
  ExecutorScratch scratch;

  // Keeps a D3D12 object until the work submitted so far is done.
  void release_later(Com<ID3D12Resource> resource);
  // Records a copy of [offset, offset + size) of a page into a buffer before the next submission.
  void queue_buffer_copy(const UploadPages::Piece& piece, D3d12Buffer& buffer, std::uint64_t offset, std::uint64_t size);

  [[nodiscard]] Ref<detail::BufferBase> create_buffer(const BufferDescriptor& descriptor) override;
  [[nodiscard]] Ref<detail::TextureBase> create_texture(const TextureDescriptor& descriptor) override;
  [[nodiscard]] Ref<detail::SamplerBase> create_sampler(const SamplerDescriptor& descriptor) override;
  [[nodiscard]] Ref<detail::BindGroupBase> create_bind_group(detail::BindGroupInfo info) override;
  [[nodiscard]] Ref<detail::RenderPipelineBase> create_render_pipeline(detail::RenderPipelineInfo info) override;
  [[nodiscard]] Ref<detail::SwapChainBase> create_swap_chain(void* window) override;

  void write_buffer(detail::BufferBase& buffer, std::uint64_t offset, std::span<const std::byte> data) override;
  [[nodiscard]] std::span<std::byte> begin_staging(std::uint64_t size) override;
  void finish_staging(std::span<std::byte> area, detail::BufferBase& buffer, std::uint64_t offset) override;
  void write_texture(detail::TextureBase& texture, std::uint32_t mip_level, Origin3D origin, std::span<const std::byte> data,
                     const TexelCopyBufferLayout& layout, const Extent3D& size) override;
  void submit(std::span<detail::CommandList* const> lists, std::uint64_t serial) override;
  [[nodiscard]] std::uint64_t completed_serial() override;
  void wait_idle() override;

  // A pipeline from HLSL already translated, with the register of each (group, binding).
  // create_render_pipeline translates the WGSL and comes here; tests may come straight here.
  struct StageSource {
    std::string source;
    std::string entry_point;
    std::vector<wgsl::ResourceSlot> slots;
  };
  [[nodiscard]] Ref<detail::RenderPipelineBase> create_pipeline_from_hlsl(detail::RenderPipelineInfo info, const StageSource& vertex,
                                                                          const std::optional<StageSource>& fragment);

  [[noreturn]] void failed(std::string_view what, HRESULT result) const;

private:
  struct Context {
    Com<ID3D12CommandAllocator> allocator;
    Com<ID3D12GraphicsCommandList> list;
    std::uint64_t serial = 0;
  };
  struct BufferCopy {
    std::uint32_t page = 0;
    std::uint64_t source_offset = 0;
    Ref<D3d12Buffer> buffer;
    std::uint64_t offset = 0, size = 0;
  };
  struct TextureCopy {
    std::uint32_t page = 0;
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    Ref<D3d12Texture> texture;
    std::uint32_t subresource = 0;
    Origin3D origin;
  };
  struct Deferred {
    std::uint64_t serial = 0;
    Com<ID3D12Resource> resource;
  };
  Context& take_context();
  void record_uploads(ID3D12GraphicsCommandList* list, std::uint64_t serial);
  void collect(std::uint64_t completed);

  Ref<D3d12Adapter> m_adapter;
  Com<ID3D12CommandQueue> m_queue;
  Com<ID3D12Fence> m_fence;
  win::Handle m_event;
  ShaderCompiler m_compiler;
  UploadPages m_upload;
  std::vector<Context> m_contexts;
  std::vector<BufferCopy> m_buffer_copies;
  std::vector<TextureCopy> m_texture_copies;
  std::vector<Deferred> m_deferred;
  std::uint64_t m_completed = 0;
  friend class Executor;
};

// Why this device's HLSL compiler refuses a WGSL module's entry points as the translator writes
// them, or none when it takes them all. The tests ask before they draw: Wine 8's compiler takes
// only a small part of HLSL.
[[nodiscard]] std::optional<std::string> hlsl_refusal(const Device& device, std::string_view wgsl);
[[nodiscard]] std::optional<std::string> hlsl_refusal(const Library& library, ShaderCompiler compiler, std::string_view wgsl);

// The compiler a device of this shader model gets: DXC's bytecode needs shader model 6.
[[nodiscard]] ShaderCompiler compiler_for(const Library& library, D3D_SHADER_MODEL shader_model);

// Direct3D's name for a comparison; samplers and depth-stencil state both take it.
[[nodiscard]] D3D12_COMPARISON_FUNC compare_function(CompareFunction function);

}  // namespace gpu::d3d12
