// Buffers, textures, samplers and bind groups on the Direct3D 12 back end.
#include "platform/gpu/d3d12/objects.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <cstring>

namespace gpu::d3d12 {

using namespace detail;

// Turns the front end's descriptors into Direct3D 12 resources, views and descriptors. The small
// translation functions feed the texture, sampler and bind group code, and a bind group writes its
// views and samplers into ranges of the device's shader-visible heaps. A format becomes three DXGI
// formats, for storage, for render target or depth use, and for shader reads: depth16_unorm is
// stored as R16_TYPELESS, written as D16_UNORM and read as R16_UNORM. Resources are handed to the
// device's release_later when given up, since recorded GPU work may still use them; detach instead
// drops its reference at once.
DxgiFormats dxgi_formats(TextureFormat format) {
  switch (format) {
  // Typeless storage lets one texture be viewed both as UNORM and as UNORM_SRGB, which the view
  // formats of the 8-bit families depend on.
  case TextureFormat::rgba8_unorm: return {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM};
  case TextureFormat::rgba8_unorm_srgb:
    return {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB};
  case TextureFormat::bgra8_unorm: return {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM};
  case TextureFormat::bgra8_unorm_srgb:
    return {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB};
  // There is no sRGB twin to switch to, so storage and views share one typed format.
  case TextureFormat::rgba16_float:
    return {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT};
  // Feature level 11_0 has no stencil-only format: the stencil lives beside a 24-bit depth.
  case TextureFormat::stencil8:
    // The shader format exposes the stencil bits, where the depth24 cases below expose the depth
    // bits of the same R24G8 storage.
    return {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_X24_TYPELESS_G8_UINT};
  case TextureFormat::depth16_unorm: return {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_UNORM};
  case TextureFormat::depth24_plus:
  case TextureFormat::depth24_plus_stencil8:
    // depth24_plus gets the same storage as its stencil variant; shaders read the 24 depth bits
    // and the 8 stencil bits are masked out.
    return {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS};
  case TextureFormat::depth32_float: return {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT};
  case TextureFormat::depth32_float_stencil8:
    // As with the 24-bit case, the shader format reads the depth and leaves the stencil out.
    return {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS};
  case TextureFormat::undefined: break;
  }
  return {};
}

namespace {

// D3D12 wants a buffer described as a single row in row-major layout with no format, so only the
// width varies and the other fields are fixed.
D3D12_RESOURCE_DESC buffer_desc(std::uint64_t size) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = size;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return desc;
}

D3D12_TEXTURE_ADDRESS_MODE address_mode(AddressMode mode) {
  switch (mode) {
  case AddressMode::repeat: return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  case AddressMode::mirror_repeat: return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
  // Leaves the switch for the shared return, so a value outside the listed modes clamps as well.
  case AddressMode::clamp_to_edge: break;
  }
  return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
}

}  // namespace

// always and undefined share the last return. The sampler code calls this only for a defined
// function, so undefined never reaches it from there.
D3D12_COMPARISON_FUNC compare_function(CompareFunction function) {
  switch (function) {
  case CompareFunction::never: return D3D12_COMPARISON_FUNC_NEVER;
  case CompareFunction::less: return D3D12_COMPARISON_FUNC_LESS;
  case CompareFunction::equal: return D3D12_COMPARISON_FUNC_EQUAL;
  case CompareFunction::less_equal: return D3D12_COMPARISON_FUNC_LESS_EQUAL;
  case CompareFunction::greater: return D3D12_COMPARISON_FUNC_GREATER;
  case CompareFunction::not_equal: return D3D12_COMPARISON_FUNC_NOT_EQUAL;
  case CompareFunction::greater_equal: return D3D12_COMPARISON_FUNC_GREATER_EQUAL;
  case CompareFunction::always:
  case CompareFunction::undefined: break;
  }
  return D3D12_COMPARISON_FUNC_ALWAYS;
}

// ---- Buffers -----------------------------------------------------------------------------------

D3d12Buffer::D3d12Buffer(Ref<D3d12Device> device, const BufferDescriptor& descriptor) : BufferBase(descriptor), m_device(std::move(device)) {
  // The usage picks the heap. The front end lets map_read go only with copy_dst and map_write only
  // with copy_src, so a single heap kind can serve all the usages of one buffer.
  const auto usage = descriptor.usage;
  D3D12_HEAP_PROPERTIES heap{};
  D3D12_RESOURCE_STATES initial = D3D12_RESOURCE_STATE_COMMON;
  if (contains(usage, BufferUsage::map_read)) {
    m_heap = HeapKind::readback;
    heap.Type = D3D12_HEAP_TYPE_READBACK;
    // D3D12 requires readback resources to be created as copy destinations and to stay so; the
    // upload heap has the same rule with GENERIC_READ.
    initial = D3D12_RESOURCE_STATE_COPY_DEST;
  } else if (contains(usage, BufferUsage::map_write)) {
    m_heap = HeapKind::upload;
    heap.Type = D3D12_HEAP_TYPE_UPLOAD;
    initial = D3D12_RESOURCE_STATE_GENERIC_READ;
  } else {
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  }
  // Constant buffers are read in whole 256-byte blocks, and a shader's block may reach past the
  // binding's last byte to its 16-byte row: the storage covers both.
  std::uint64_t storage = std::max<std::uint64_t>(descriptor.size, 4);
  // Rounds up to the next multiple of 256: 300 bytes become 555 / 256 = 2 blocks, so 512, while
  // 256 stays 256. Only the storage grows; info.size keeps the size asked for, and the mapping and
  // upload code works with that.
  if (contains(usage, BufferUsage::uniform)) storage = (storage + 255) / 256 * 256;
  const D3D12_RESOURCE_DESC desc = buffer_desc(storage);
  const HRESULT result = m_device->d3d()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, initial, nullptr,
                                                                 __uuidof(ID3D12Resource), reinterpret_cast<void**>(m_resource.put()));
  // The resource is used on the next line, so this code relies on failed not coming back.
  if (FAILED(result)) m_device->failed("buffer creation ('" + descriptor.label + "')", result);
  m_address = m_resource->GetGPUVirtualAddress();
  tracked.state = initial;
  // Buffers in the upload and readback heaps may not leave their initial state, so the state
  // tracking must not plan transitions for them.
  tracked.fixed = m_heap != HeapKind::gpu;
  // Default-heap buffers fall back to COMMON once the submitted lists have executed, so a state
  // noted during one submission does not hold for the next.
  tracked.decays = m_heap == HeapKind::gpu;
}

D3d12Buffer::~D3d12Buffer() {
  // A null range means that any part of the memory may have been written.
  if (m_mapped) m_resource->Unmap(0, nullptr);
  // A copy recorded for the buffer may still be running.
  m_device->release_later(std::move(m_resource));
}

std::span<std::byte> D3d12Buffer::map_at_creation() {
  // The CPU cannot map default-heap memory, so the caller writes into a zeroed block of ordinary
  // memory that unmap later uploads.
  if (m_heap == HeapKind::gpu) {
    m_creation_data = std::make_unique<std::byte[]>(info.size);
    std::memset(m_creation_data.get(), 0, info.size);
    return {m_creation_data.get(), info.size};
  }
  // Upload and readback buffers are mapped directly. If that fails, the span is empty.
  return map(MapMode::write, 0, info.size);
}

std::span<std::byte> D3d12Buffer::map(MapMode mode, std::uint64_t offset, std::uint64_t size) {
  void* memory = nullptr;
  // This range tells the driver what the CPU will read. With offset 256 and size 64, a read map
  // passes {256, 320}, while a write map passes the empty {256, 256} and so asks for no read-back.
  const D3D12_RANGE read{offset, mode == MapMode::read ? offset + size : offset};
  // On failure m_mapped stays as it was, so a later unmap does not try to end a mapping that was
  // never made.
  if (FAILED(m_resource->Map(0, &read, &memory))) return {};
  m_mapped = true;
  // Map returns the start of the whole resource whatever range it is given, so the offset is added
  // here.
  return {static_cast<std::byte*>(memory) + offset, size};
}

void D3d12Buffer::unmap() {
  if (m_creation_data) {
    // What was written at creation reaches the GPU's copy before the first submission.
    m_device->write_buffer(*this, 0, {m_creation_data.get(), info.size});
    // Dropping the block sends any later unmap down the ordinary path below and keeps the upload
    // from happening twice.
    m_creation_data.reset();
    return;
  }
  if (!m_mapped) return;
  const bool wrote = map_mode == MapMode::write;
  // Reports what the CPU changed. With map_offset 64 and 128 mapped bytes this is {64, 192} after
  // writing and the empty {64, 64} after reading. It reads map_mode, map_offset and mapped from
  // the base, so these must still describe the mapping when unmap is called.
  const D3D12_RANGE written{map_offset, wrote ? map_offset + mapped.size() : map_offset};
  m_resource->Unmap(0, &written);
  m_mapped = false;
}

void D3d12Buffer::destroy() {
  if (m_mapped) {
    m_resource->Unmap(0, nullptr);
    // The destructor still runs later; without this reset it would unmap through a pointer that
    // has already been moved away.
    m_mapped = false;
  }
  m_device->release_later(std::move(m_resource));
}

// The buffer takes its own reference to the device, so the device outlives it and release_later
// can still be called from the destructor.
Ref<BufferBase> D3d12Device::create_buffer(const BufferDescriptor& descriptor) { return make_ref<D3d12Buffer>(this, descriptor); }

// ---- Textures ----------------------------------------------------------------------------------

D3d12Texture::D3d12Texture(Ref<D3d12Device> device, const TextureDescriptor& descriptor)
    : TextureBase(descriptor), m_device(std::move(device)) {
  const auto formats = dxgi_formats(descriptor.format);
  const auto facts = format_info(descriptor.format);
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = descriptor.size.width;
  desc.Height = descriptor.size.height;
  // D3D12 holds layers and mip levels in 16 bits. The front end has already checked the layer
  // count against the device's limit and the mip count against the size.
  desc.DepthOrArraySize = static_cast<UINT16>(descriptor.size.depth_or_array_layers);
  desc.MipLevels = static_cast<UINT16>(descriptor.mip_level_count);
  // The storage format, not a view format: for most formats it is typeless, so each view must name
  // its own format.
  desc.Format = formats.resource;
  desc.SampleDesc.Count = descriptor.sample_count;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  // Depth and stencil formats need their own flag, since D3D12 does not let one resource be both a
  // render target and a depth-stencil target.
  if (contains(descriptor.usage, TextureUsage::render_attachment))
    desc.Flags |= facts.has_depth || facts.has_stencil ? D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL : D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  if ((facts.has_depth || facts.has_stencil) && !contains(descriptor.usage, TextureUsage::texture_binding))
    desc.Flags |= D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE;
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  // The texture starts in COMMON with no preferred clear value, hence the null argument before the
  // interface id.
  const HRESULT result = m_device->d3d()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                                 __uuidof(ID3D12Resource), reinterpret_cast<void**>(m_resource.put()));
  if (FAILED(result)) m_device->failed("texture creation ('" + descriptor.label + "')", result);
}

// Wraps a buffer the swap chain already owns instead of creating storage, so the descriptor must
// describe that buffer truthfully.
D3d12Texture::D3d12Texture(Ref<D3d12Device> device, const TextureDescriptor& descriptor, Com<ID3D12Resource> buffer)
    : TextureBase(descriptor), m_device(std::move(device)), m_resource(std::move(buffer)) {
  // Makes Texture::destroy refuse this texture: its lifetime belongs to the swap chain, which ends
  // it through detach.
  surface_owned = true;
  presentable = true;
}

D3d12Texture::~D3d12Texture() {
  // After destroy or detach the view list is already empty, so this second pass gives nothing back
  // twice.
  release_views();
  m_device->release_later(std::move(m_resource));
}

void D3d12Texture::release_views() {
  // The test must match the one in target_view, which decides the heap a handle is taken from;
  // otherwise handles would go back to the wrong heap.
  const bool depth = format_info(info.format).has_depth || format_info(info.format).has_stencil;
  for (const auto& view : m_views) (depth ? m_device->depth_stencil_views : m_device->render_target_views).give_back(view.handle);
  m_views.clear();
}

// Returns the render-target or depth-stencil descriptor for one mip of one layer. Descriptors are
// made on first use and found again by format, mip and layer, so repeated passes over the same
// target take no new heap slots.
D3D12_CPU_DESCRIPTOR_HANDLE D3d12Texture::target_view(TextureFormat format, std::uint32_t mip, std::uint32_t layer) {
  for (const auto& view : m_views)
    if (view.format == format && view.mip == mip && view.layer == layer) return view.handle;
  const auto facts = format_info(info.format);
  const bool array = info.size.depth_or_array_layers > 1;
  const bool multisampled = info.sample_count > 1;
  D3D12_CPU_DESCRIPTOR_HANDLE handle{};
  if (facts.has_depth || facts.has_stencil) {
    handle = m_device->depth_stencil_views.take();
    D3D12_DEPTH_STENCIL_VIEW_DESC desc{};
    desc.Format = dxgi_formats(format).target;
    if (multisampled) {
      desc.ViewDimension = array ? D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY : D3D12_DSV_DIMENSION_TEXTURE2DMS;
      // The single-layer multisampled view has no fields to fill, so writing the array member of
      // the union does no harm there. No mip is given because multisampled textures have exactly
      // one.
      desc.Texture2DMSArray = {layer, 1};
    } else if (array) {
      desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
      // The view covers one layer only, so each layer of an array texture gets its own descriptor.
      desc.Texture2DArray = {mip, layer, 1};
    } else {
      desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
      desc.Texture2D.MipSlice = mip;
    }
    m_device->d3d()->CreateDepthStencilView(m_resource.get(), &desc, handle);
  } else {
    handle = m_device->render_target_views.take();
    D3D12_RENDER_TARGET_VIEW_DESC desc{};
    desc.Format = dxgi_formats(format).target;
    if (multisampled) {
      desc.ViewDimension = array ? D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D12_RTV_DIMENSION_TEXTURE2DMS;
      desc.Texture2DMSArray = {layer, 1};
    } else if (array) {
      desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
      desc.Texture2DArray = {mip, layer, 1, 0};
    } else {
      desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
      desc.Texture2D = {mip, 0};
    }
    m_device->d3d()->CreateRenderTargetView(m_resource.get(), &desc, handle);
  }
  // Stored with its key, both for the search above and so that release_views can return the handle
  // to its heap.
  m_views.push_back({format, mip, layer, handle});
  return handle;
}

void D3d12Texture::destroy() {
  release_views();
  m_device->release_later(std::move(m_resource));
}

// Lets go of the swap chain's buffer immediately, because ResizeBuffers fails while a reference
// remains. The caller must have waited for the GPU first, as the swap chain's configure and
// unconfigure do.
void D3d12Texture::detach() {
  release_views();
  m_resource.reset();
}

Ref<TextureBase> D3d12Device::create_texture(const TextureDescriptor& descriptor) { return make_ref<D3d12Texture>(this, descriptor); }

// ---- Samplers ----------------------------------------------------------------------------------

D3d12Sampler::D3d12Sampler(const SamplerDescriptor& descriptor) : SamplerBase(descriptor) {
  const bool compare = descriptor.compare != CompareFunction::undefined;
  if (descriptor.max_anisotropy > 1) {
    // The anisotropic filters replace the three separate filter choices; the front end has already
    // required all three to be linear.
    desc.Filter = compare ? D3D12_FILTER_COMPARISON_ANISOTROPIC : D3D12_FILTER_ANISOTROPIC;
  } else {
    // D3D12's basic filters: minification in bits 4-5, magnification in 2-3, mip in 0-1.
    const int minify = descriptor.min_filter == FilterMode::linear ? 1 : 0;
    const int magnify = descriptor.mag_filter == FilterMode::linear ? 1 : 0;
    const int mip = descriptor.mipmap_filter == MipmapFilterMode::linear ? 1 : 0;
    // Linear minification and magnification with a nearest mip give 0x10 | 0x04 = 0x14; a
    // comparison sampler adds 0x80 and makes it 0x94.
    desc.Filter = static_cast<D3D12_FILTER>((minify << 4) | (magnify << 2) | mip | (compare ? 0x80 : 0));
  }
  desc.AddressU = address_mode(descriptor.address_mode_u);
  desc.AddressV = address_mode(descriptor.address_mode_v);
  desc.AddressW = address_mode(descriptor.address_mode_w);
  desc.MipLODBias = 0.0f;
  // D3D12 accepts 1 to 16, so a request for 64 quietly becomes 16.
  desc.MaxAnisotropy = std::clamp<UINT>(descriptor.max_anisotropy, 1, 16);
  desc.ComparisonFunc = compare ? compare_function(descriptor.compare) : D3D12_COMPARISON_FUNC_NEVER;
  desc.MinLOD = descriptor.lod_min_clamp;
  desc.MaxLOD = descriptor.lod_max_clamp;
}

// The sampler only holds its description and needs no device. The real descriptor is written into
// the heap by each bind group that uses it.
Ref<SamplerBase> D3d12Device::create_sampler(const SamplerDescriptor& descriptor) { return make_ref<D3d12Sampler>(descriptor); }

// ---- Bind groups -------------------------------------------------------------------------------

D3d12BindGroup::D3d12BindGroup(Ref<D3d12Device> device, BindGroupInfo group) : BindGroupBase(std::move(group)), m_device(std::move(device)) {
  // Counting comes first so that each heap is asked once for one contiguous range. Buffers take no
  // slot in either heap.
  for (const auto& entry : info.entries) {
    if (std::holds_alternative<TextureView>(entry.resource)) ++view_count;
    else if (std::holds_alternative<Ref<SamplerBase>>(entry.resource)) ++sampler_count;
  }
  const auto take = [&](ShaderVisibleHeap& heap, std::uint32_t count, const char* kind) -> std::uint32_t {
    // A group without entries of this kind takes nothing; the 0 returned is only a placeholder, as
    // the count beside it is 0 too.
    if (count == 0) return 0;
    const auto first = heap.take(count);
    // A full heap ends in validation_error, which is fatal, so the dereference below is reached
    // only with a value.
    if (!first) validation_error("bind group", info.label, std::string("the device has no room left for its ") + kind);
    return *first;
  };
  view_first = take(m_device->view_heap, view_count, "texture views");
  sampler_first = take(m_device->sampler_heap, sampler_count, "samplers");

  // Views and samplers are numbered apart, in entry order. With entries texture, sampler, texture
  // and a view_first of 10, the views go to slots 10 and 11 and the sampler to sampler_first.
  std::uint32_t view_index = 0, sampler_index = 0;
  for (const auto& entry : info.entries) {
    if (const auto* view = std::get_if<TextureView>(&entry.resource)) {
      const auto& texture = object_of<D3d12Texture>(view->texture());
      D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
      desc.Format = dxgi_formats(view->format()).shader;
      desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      if (view->dimension() == TextureViewDimension::d2_array) {
        desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray = {view->base_mip_level(), view->mip_level_count(), view->base_array_layer(), view->array_layer_count(), 0, 0};
      } else if (texture.info.size.depth_or_array_layers > 1) {
        // A plain 2-D view has no field for a layer, so one layer of an array texture is reached
        // through an array view that is one layer deep.
        desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray = {view->base_mip_level(), view->mip_level_count(), view->base_array_layer(), 1, 0, 0};
      } else {
        desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
        desc.Texture2D = {view->base_mip_level(), view->mip_level_count(), 0, 0.0f};
      }
      m_device->d3d()->CreateShaderResourceView(texture.resource(), &desc, m_device->view_heap.cpu(view_first + view_index++));
    } else if (const auto* sampler = std::get_if<Ref<SamplerBase>>(&entry.resource)) {
      const auto& desc = static_cast<const D3d12Sampler&>(**sampler).desc;
      m_device->d3d()->CreateSampler(&desc, m_device->sampler_heap.cpu(sampler_first + sampler_index++));
    }
  }
}

D3d12BindGroup::~D3d12BindGroup() {
  // Both ranges go back with the counts taken in the constructor, so those counts must not change
  // during the group's life.
  m_device->view_heap.give_back(view_first, view_count);
  m_device->sampler_heap.give_back(sampler_first, sampler_count);
}

Ref<BindGroupBase> D3d12Device::create_bind_group(BindGroupInfo info) { return make_ref<D3d12BindGroup>(this, std::move(info)); }

}  // namespace gpu::d3d12
