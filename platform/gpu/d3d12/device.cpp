// The Direct3D 12 device: descriptor heaps, upload memory, queue writes, and submissions with the
// fence that tells when their work and what it used may go.
#include "platform/gpu/d3d12/execute.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <cstring>

namespace gpu::d3d12 {

using namespace detail;

namespace {

// Render target and depth views are made in heaps of this many descriptors, and another heap is
// added whenever the free list runs out.
constexpr std::uint32_t target_views_per_page = 64;
// The shader-visible heaps are created at full size and never grow; when no free run is long
// enough, take() returns nothing.
constexpr std::uint32_t view_heap_capacity = 16384;
constexpr std::uint32_t sampler_heap_capacity = 2048;  // the most a shader-visible sampler heap may hold
// 4 MiB, the smallest upload page. A larger request gets a page of its own size, rounded up.
constexpr std::uint64_t upload_page_size = 4 << 20;

// Works for any alignment above zero, not just powers of two: 1000 aligned to 256 is 1255 / 256 =
// 4, times 256 = 1024. A value that is already a multiple stays as it is.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

// ---- Descriptors -------------------------------------------------------------------------------

D3D12_CPU_DESCRIPTOR_HANDLE CpuDescriptorPool::take() {
  // Heaps are added only when no free handle is left, and running out of descriptor memory ends
  // the program.
  if (m_free.empty()) {
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = m_type;
    desc.NumDescriptors = target_views_per_page;
    Com<ID3D12DescriptorHeap> heap;
    const HRESULT result = m_device->CreateDescriptorHeap(&desc, __uuidof(ID3D12DescriptorHeap), reinterpret_cast<void**>(heap.put()));
    if (FAILED(result)) base::fatal("gpu: Direct3D 12 made no descriptor heap: " + hresult_text(result));
    // The distance between descriptors depends on the device and the heap type, so it has to be
    // asked for.
    const auto increment = m_device->GetDescriptorHandleIncrementSize(m_type);
    const auto start = heap->GetCPUDescriptorHandleForHeapStart();
    // Pushed from the last index down to 0, because handles are taken from the back: a new heap
    // gives out index 0 first, then 1, and so on.
    for (std::uint32_t i = target_views_per_page; i-- > 0;) m_free.push_back({start.ptr + std::size_t{i} * increment});
    // Handles are bare addresses that keep nothing alive, so the heap must be held here for as
    // long as its handles are in use.
    m_pages.push_back(std::move(heap));
  }
  const auto handle = m_free.back();
  m_free.pop_back();
  return handle;
}

ShaderVisibleHeap::ShaderVisibleHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, std::uint32_t capacity) {
  D3D12_DESCRIPTOR_HEAP_DESC desc{};
  desc.Type = type;
  desc.NumDescriptors = capacity;
  desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  const HRESULT result = device->CreateDescriptorHeap(&desc, __uuidof(ID3D12DescriptorHeap), reinterpret_cast<void**>(m_heap.put()));
  if (FAILED(result)) base::fatal("gpu: Direct3D 12 made no shader-visible descriptor heap: " + hresult_text(result));
  m_increment = device->GetDescriptorHandleIncrementSize(type);
  m_cpu_start = m_heap->GetCPUDescriptorHandleForHeapStart();
  m_gpu_start = m_heap->GetGPUDescriptorHandleForHeapStart();
  // The free list starts as one run over the whole heap. take() and give_back() keep it sorted by
  // `first`, with neighbouring runs merged.
  m_free.push_back({0, capacity});
}

// First fit: the lowest run that is long enough is cut from its front. With {0, 4} and {10, 20}
// free, take(6) returns 10 and leaves {0, 4} and {16, 14}. The result is one contiguous range, as
// a descriptor table needs; many free descriptors in short runs can still give nullopt.
std::optional<std::uint32_t> ShaderVisibleHeap::take(std::uint32_t count) {
  for (auto it = m_free.begin(); it != m_free.end(); ++it) {
    if (it->count < count) continue;
    const std::uint32_t first = it->first;
    it->first += count;
    it->count -= count;
    // Empty runs are removed so that the list holds only ranges that can be handed out.
    if (it->count == 0) m_free.erase(it);
    return first;
  }
  return std::nullopt;
}

// Puts a run back in sorted place and joins it to its neighbours. With {0, 4} and {10, 6} free,
// returning {4, 6} first absorbs the next run to give {4, 12}, then joins the previous one to give
// {0, 16}. The run can be taken again at once, so it must be returned only when no submitted work
// still reads it.
void ShaderVisibleHeap::give_back(std::uint32_t first, std::uint32_t count) {
  if (count == 0) return;
  auto it = std::ranges::lower_bound(m_free, first, {}, &Run::first);
  it = m_free.insert(it, {first, count});
  // Without this joining, the heap would split into ever shorter runs and longer requests would
  // fail although enough descriptors are free.
  if (auto next = it + 1; next != m_free.end() && it->first + it->count == next->first) {
    it->count += next->count;
    m_free.erase(next);
  }
  if (it != m_free.begin()) {
    auto previous = it - 1;
    if (previous->first + previous->count == it->first) {
      previous->count += it->count;
      m_free.erase(it);
    }
  }
}

// The index is widened before the multiplication so that the byte offset is not computed in 32
// bits. This address is for writing descriptors; gpu() gives the address of the same slot for
// binding tables.
D3D12_CPU_DESCRIPTOR_HANDLE ShaderVisibleHeap::cpu(std::uint32_t index) const {
  return {m_cpu_start.ptr + std::size_t{index} * m_increment};
}
D3D12_GPU_DESCRIPTOR_HANDLE ShaderVisibleHeap::gpu(std::uint32_t index) const {
  return {m_gpu_start.ptr + std::uint64_t{index} * m_increment};
}

// ---- Upload pages ------------------------------------------------------------------------------

UploadPages::Piece UploadPages::take(std::uint64_t size, std::uint64_t alignment, std::uint64_t completed) {
  // The padding in front of the piece counts too: on a page with 100 bytes used, 40 bytes at
  // alignment 16 start at 112 and need 152.
  const auto fits = [&](const Page& page) { return align_up(page.used, alignment) + size <= page.size; };
  if (!m_pages.empty()) {
    Page& current = m_pages[m_current];
    // A page is rewound only as a whole, once it is idle; until then pieces are added behind one
    // another and no used byte is written again.
    if (idle(current, completed)) current.used = 0;
    if (!fits(current)) {
      // Another page that has nothing in flight, or a new one.
      std::optional<std::uint32_t> found;
      // Comparing the bare size is enough here, since a rewound page starts at offset 0, which
      // satisfies any alignment.
      for (std::uint32_t i = 0; i < m_pages.size() && !found; ++i)
        if (i != m_current && idle(m_pages[i], completed) && m_pages[i].size >= size) found = i;
      if (found) {
        m_current = *found;
        m_pages[m_current].used = 0;
      } else {
        // An index one past the last page is the sign for the block below to create a page there.
        m_current = static_cast<std::uint32_t>(m_pages.size());
      }
    }
  }
  if (m_current == m_pages.size()) {
    Page page;
    // A request for 1000 bytes gets the usual 4194304; one for 5000000 bytes gets 77 * 65536 =
    // 5046272.
    page.size = std::max(upload_page_size, align_up(size, 65536));
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_UPLOAD;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = page.size;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // Upload memory must be created in the generic-read state and stays in it, which is why
    // record_uploads() puts no barrier on its source pages.
    HRESULT result = m_device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                       __uuidof(ID3D12Resource), reinterpret_cast<void**>(page.resource.put()));
    if (FAILED(result)) base::fatal("gpu: Direct3D 12 made no upload memory: " + hresult_text(result));
    void* memory = nullptr;
    // The empty range says that the CPU will not read the memory. The page stays mapped from here
    // on, so pieces can be written at any time without another Map call.
    const D3D12_RANGE nothing_read{0, 0};
    result = page.resource->Map(0, &nothing_read, &memory);
    if (FAILED(result)) base::fatal("gpu: Direct3D 12 upload memory cannot be mapped: " + hresult_text(result));
    page.memory = static_cast<std::byte*>(memory);
    m_pages.push_back(std::move(page));
  }
  Page& page = m_pages[m_current];
  const std::uint64_t offset = align_up(page.used, alignment);
  page.used = offset + size;
  // The span points straight into mapped memory, so whatever the caller writes there is what the
  // GPU copies later.
  return {m_current, offset, std::span<std::byte>(page.memory + offset, size)};
}

// Finds the page by address, because a staging area comes back from the caller as a bare span. An
// address outside all pages is a caller's error and ends the program.
std::uint32_t UploadPages::page_of(const std::byte* memory) const {
  for (std::uint32_t i = 0; i < m_pages.size(); ++i)
    if (memory >= m_pages[i].memory && memory < m_pages[i].memory + m_pages[i].size) return i;
  base::fatal("gpu: a staging area that is not the device's");
}

// ---- Device ------------------------------------------------------------------------------------

D3d12Device::D3d12Device(Ref<D3d12Adapter> adapter, Com<ID3D12CommandQueue> queue, Com<ID3D12Fence> fence, ShaderCompiler compiler)
    : render_target_views(adapter->device.get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV),
      depth_stencil_views(adapter->device.get(), D3D12_DESCRIPTOR_HEAP_TYPE_DSV),
      view_heap(adapter->device.get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, view_heap_capacity),
      sampler_heap(adapter->device.get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, sampler_heap_capacity),
      m_adapter(std::move(adapter)),
      m_queue(std::move(queue)),
      m_fence(std::move(fence)),
      m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_compiler(compiler),
      m_upload(m_adapter->device.get()) {
  // The event resets itself after one wait, so wait_idle() can use it again and again. In the
  // initialisers above, the descriptor members read the `adapter` parameter and must therefore be
  // declared before m_adapter, which moves from it; m_upload comes after and reads the member.
  if (!m_event) base::fatal("gpu: no event for the Direct3D 12 fence");
}

// Heaps, upload pages and command allocators must not be freed while the GPU still uses them, so
// all submitted work is finished first.
D3d12Device::~D3d12Device() { wait_idle(); }

// Does not return to its caller: base::fatal ends the program, so code after a call to this can
// assume success.
void D3d12Device::failed(std::string_view what, HRESULT result) const {
  base::fatal("gpu: Direct3D 12 " + std::string(what) + " failed on device '" + label + "': " + hresult_text(result));
}

// Keeps a resource until the fence reaches the serial that was the latest submitted at the time of
// the call; collect() then drops it. When the early return is taken, the reference goes with the
// parameter.
void D3d12Device::release_later(Com<ID3D12Resource> resource) {
  if (!resource) return;
  if (completed_serial() >= submitted_serial) return;  // nothing in flight can use it
  m_deferred.push_back({submitted_serial, std::move(resource)});
}

// Only notes the copy. record_uploads() records it at the start of the next submission, and until
// then the page's bytes must stay as they are.
void D3d12Device::queue_buffer_copy(const UploadPages::Piece& piece, D3d12Buffer& buffer, std::uint64_t offset, std::uint64_t size) {
  m_upload.queued(piece.page);
  m_buffer_copies.push_back({piece.page, piece.offset, &buffer, offset, size});
}

void D3d12Device::write_buffer(BufferBase& buffer, std::uint64_t offset, std::span<const std::byte> data) {
  // Every buffer that takes queue writes (copy_dst) is a GPU copy's destination, so the write is
  // ordered after the work submitted before it.
  auto& target = static_cast<D3d12Buffer&>(buffer);
  const auto piece = m_upload.take(data.size(), 16, completed_serial());
  // The data is copied before returning, so the caller may reuse or free its own memory at once.
  std::memcpy(piece.memory.data(), data.data(), data.size());
  queue_buffer_copy(piece, target, offset, data.size());
}

// Hands out upload memory for the caller to fill directly, which saves the copy that
// write_buffer() makes. Each area must come back through finish_staging(), because outstanding()
// and returned() are a pair.
std::span<std::byte> D3d12Device::begin_staging(std::uint64_t size) {
  const auto piece = m_upload.take(size, 16, completed_serial());
  m_upload.outstanding(piece.page);
  return piece.memory;
}

void D3d12Device::finish_staging(std::span<std::byte> area, BufferBase& buffer, std::uint64_t offset) {
  const std::uint32_t page = m_upload.page_of(area.data());
  m_upload.returned(page);
  auto& target = static_cast<D3d12Buffer&>(buffer);
  // The source offset is recovered by subtracting the page's start: an area that begins 4096 bytes
  // into its page is copied from offset 4096. The whole length of the span is copied.
  const UploadPages::Piece piece{page, static_cast<std::uint64_t>(area.data() - m_upload.memory(page)), area};
  queue_buffer_copy(piece, target, offset, area.size());
}

// Each array layer becomes a piece and a copy of its own, so a large array need not fit into one
// upload page.
void D3d12Device::write_texture(TextureBase& texture, std::uint32_t mip_level, Origin3D origin, std::span<const std::byte> data,
                                const TexelCopyBufferLayout& layout, const Extent3D& size) {
  auto& target = static_cast<D3d12Texture&>(texture);
  const auto block = format_info(target.info.format).block_bytes;
  const std::uint64_t row = std::uint64_t{size.width} * block;
  // Rows in a buffer must start at multiples of 256 bytes for a texture copy. 100 texels of 4
  // bytes are 400 bytes, so the rows lie 512 apart, and 50 of them take 25600 bytes.
  const std::uint64_t pitch = align_up(row, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
  const std::uint64_t layer_bytes = pitch * size.height;
  for (std::uint32_t layer = 0; layer < size.depth_or_array_layers; ++layer) {
    const auto piece = m_upload.take(layer_bytes, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT, completed_serial());
    // Layers in the source lie bytes_per_row * rows_per_image apart, which may be more than the
    // copied height needs.
    const std::byte* source = data.data() + layout.offset + std::uint64_t{layout.bytes_per_row} * layout.rows_per_image * layer;
    // Row by row, because the source and the upload page have different strides. Only `row` bytes
    // are read each time, so the source's last row need not be padded.
    for (std::uint32_t y = 0; y < size.height; ++y)
      std::memcpy(piece.memory.data() + pitch * y, source + std::uint64_t{layout.bytes_per_row} * y, row);
    TextureCopy copy;
    copy.page = piece.page;
    copy.footprint.Offset = piece.offset;
    copy.footprint.Footprint = {dxgi_formats(target.info.format).shader, size.width, size.height, 1, static_cast<UINT>(pitch)};
    copy.texture = &target;
    // origin.z picks an array layer, and a layer is a subresource of its own; the z of the copy's
    // origin below is therefore 0.
    copy.subresource = target.subresource(mip_level, origin.z + layer);
    copy.origin = {origin.x, origin.y, 0};
    m_upload.queued(piece.page);
    m_texture_copies.push_back(std::move(copy));
  }
}

// Returns an open command list with an allocator that the GPU no longer reads, and makes a new
// pair when all are in flight. The reference may not outlive the next call, which can add to
// m_contexts.
D3d12Device::Context& D3d12Device::take_context() {
  const std::uint64_t completed = completed_serial();
  for (auto& context : m_contexts) {
    if (context.serial > completed) continue;
    // The allocator goes first: resetting the list starts recording into that allocator. Resetting
    // an allocator whose commands are still running is an error, hence the serial check above.
    if (FAILED(context.allocator->Reset())) base::fatal("gpu: a Direct3D 12 command allocator cannot be reset");
    if (FAILED(context.list->Reset(context.allocator.get(), nullptr))) base::fatal("gpu: a Direct3D 12 command list cannot be reset");
    return context;
  }
  Context context;
  HRESULT result = d3d()->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, __uuidof(ID3D12CommandAllocator),
                                                 reinterpret_cast<void**>(context.allocator.put()));
  if (FAILED(result)) failed("command allocator creation", result);
  // A new command list is already open, so this path needs no Reset.
  result = d3d()->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, context.allocator.get(), nullptr,
                                    __uuidof(ID3D12GraphicsCommandList), reinterpret_cast<void**>(context.list.put()));
  if (FAILED(result)) failed("command list creation", result);
  m_contexts.push_back(std::move(context));
  return m_contexts.back();
}

// Turns the queued writes into copy commands at the head of the submission. States are kept in the
// resources' own `tracked` fields, so the executor's separate tracker continues from where this
// one stops.
void D3d12Device::record_uploads(ID3D12GraphicsCommandList* list, std::uint64_t serial) {
  if (m_buffer_copies.empty() && m_texture_copies.empty()) return;
  StateTracker states(list, serial);
  // All destinations are moved first so their barriers can go out in batches. A resource written
  // several times needs only one, since the later calls find it already in the copy state.
  for (const auto& copy : m_buffer_copies) states.need(copy.buffer->resource(), copy.buffer->tracked, D3D12_RESOURCE_STATE_COPY_DEST);
  for (const auto& copy : m_texture_copies) states.need(copy.texture->resource(), copy.texture->tracked, D3D12_RESOURCE_STATE_COPY_DEST);
  states.flush();
  for (auto& copy : m_buffer_copies) {
    list->CopyBufferRegion(copy.buffer->resource(), copy.offset, m_upload.resource(copy.page), copy.source_offset, copy.size);
    // From here on the page belongs to this serial and can be rewound only after the fence reaches
    // it.
    m_upload.submitted(copy.page, serial);
  }
  for (auto& copy : m_texture_copies) {
    D3D12_TEXTURE_COPY_LOCATION destination{};
    destination.pResource = copy.texture->resource();
    destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    destination.SubresourceIndex = copy.subresource;
    D3D12_TEXTURE_COPY_LOCATION source{};
    source.pResource = m_upload.resource(copy.page);
    source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    source.PlacedFootprint = copy.footprint;
    // The null box means the whole footprint is copied.
    list->CopyTextureRegion(&destination, copy.origin.x, copy.origin.y, 0, &source, nullptr);
    m_upload.submitted(copy.page, serial);
  }
  // The objects stay alive through the submission's keep-alive list (the front end's).
  m_buffer_copies.clear();
  m_texture_copies.clear();
}

// Puts the pending writes and all given lists into one Direct3D command list, then signals the
// fence with `serial`. Serials must rise from call to call, because every completion test compares
// them by order.
void D3d12Device::submit(std::span<CommandList* const> lists, std::uint64_t serial) {
  Context& context = take_context();
  ID3D12GraphicsCommandList* list = context.list.get();
  ID3D12DescriptorHeap* heaps[] = {view_heap.heap(), sampler_heap.heap()};
  // A freshly reset list has no heaps bound, and they must be set before prepare_draw() binds any
  // descriptor table.
  list->SetDescriptorHeaps(2, heaps);
  // Comes before the lists, so every command in this submission sees all the writes queued before
  // it.
  record_uploads(list, serial);
  Executor executor(*this, list, serial);
  for (CommandList* commands : lists) executor.run(*commands);
  executor.finish();
  // Errors made while recording are reported only here, since the recording calls return nothing.
  HRESULT result = list->Close();
  if (FAILED(result)) failed("command list recording", result);
  ID3D12CommandList* submitted[] = {list};
  m_queue->ExecuteCommandLists(1, submitted);
  // Queued behind the command list, so the fence reaches `serial` only when that work has
  // finished.
  result = m_queue->Signal(m_fence.get(), serial);
  if (FAILED(result)) failed("fence signal", result);
  // Keeps take_context() from resetting this allocator until the fence gets there.
  context.serial = serial;
}

// Drops every deferred resource whose serial has been reached: at 7, those of 5 and 7 go and one
// of 8 stays.
void D3d12Device::collect(std::uint64_t completed) {
  std::erase_if(m_deferred, [&](const Deferred& deferred) { return deferred.serial <= completed; });
}

// Asks the fence without waiting. Whenever the value has moved on, it also frees deferred
// resources, so ordinary calls such as write_buffer() keep that list short.
std::uint64_t D3d12Device::completed_serial() {
  const std::uint64_t value = m_fence->GetCompletedValue();
  // A removed device reports all ones; its work is never coming back.
  if (value == ~std::uint64_t{0}) failed("device", d3d()->GetDeviceRemovedReason());
  if (value != m_completed) {
    m_completed = value;
    collect(value);
  }
  return m_completed;
}

void D3d12Device::wait_idle() {
  if (completed_serial() < submitted_serial) {
    // If the work finishes between the test and this call, the event is set at once, so the wait
    // cannot hang on a missed signal.
    const HRESULT result = m_fence->SetEventOnCompletion(submitted_serial, m_event.get());
    if (FAILED(result)) failed("fence wait", result);
    WaitForSingleObject(m_event.get(), INFINITE);
  }
  // Called again for its side effect: it takes in the new fence value and lets collect() free what
  // was waiting.
  completed_serial();
}

Ref<SwapChainBase> D3d12Device::create_swap_chain(void* window) { return make_ref<D3d12SwapChain>(this, static_cast<HWND>(window)); }

}  // namespace gpu::d3d12
