// The Direct3D 12 back end's entry: its libraries, DXGI's adapters that make a feature-level 11_0
// device, what a window can be shown with, and the device with its queue and fence.
#include "platform/gpu/d3d12/objects.hpp"

#include "platform/base/utf.hpp"

#include <d3d12sdklayers.h>

namespace gpu::detail {

// The libraries are loaded here, once, and the instance keeps them for as long as it lives. A
// failed load is not reported at this point: enumerate_adapters() asks usable() and returns an
// empty list.
Ref<InstanceBackend> create_d3d12_backend(const InstanceDescriptor& descriptor) {
  return make_ref<d3d12::D3d12Instance>(d3d12::load_library(descriptor.backend_options), descriptor);
}

}  // namespace gpu::detail

namespace gpu::d3d12 {

using namespace detail;

// The software flag is tested first because a software adapter can report unified memory too. With
// both flags true the answer is cpu, not integrated_gpu; unified memory decides only between the
// two kinds of hardware.
DeviceType device_type_from(bool software_flag, bool unified_memory) {
  if (software_flag) return DeviceType::cpu;
  return unified_memory ? DeviceType::integrated_gpu : DeviceType::discrete_gpu;
}

namespace {

// What every feature-level 11_0 device offers, within the layer's own reach (no compute, no
// storage, four bind groups).
Limits feature_level_11_limits() {
  // Only the four texture limits are raised: 16384 for 1D and 2D, 2048 for 3D and for array
  // layers. Every other limit keeps the value of default_limits().
  Limits limits = default_limits();
  limits.max_texture_dimension_1d = D3D12_REQ_TEXTURE1D_U_DIMENSION;
  limits.max_texture_dimension_2d = D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  limits.max_texture_dimension_3d = D3D12_REQ_TEXTURE3D_U_V_OR_W_DIMENSION;
  limits.max_texture_array_layers = D3D12_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION;
  return limits;
}

// HighestShaderModel goes in as the newest model asked about and comes back lowered to what the
// device supports, so the first call that succeeds gives the answer. If the runtime knows models
// up to 6.5, 0x67 and 0x66 fail, 0x65 succeeds, and a device limited to 6.2 then yields 6.2. The
// list must stay in descending order.
D3D_SHADER_MODEL highest_shader_model(ID3D12Device* device) {
  // Runtimes refuse to be asked about a model newer than they know; step down until one answers.
  for (const int model : {0x67, 0x66, 0x65, 0x64, 0x63, 0x62, 0x61, 0x60}) {
    D3D12_FEATURE_DATA_SHADER_MODEL data{static_cast<D3D_SHADER_MODEL>(model)};
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &data, sizeof data))) return data.HighestShaderModel;
  }
  // With no answer at all the device counts as 5.1, which makes compiler_for() choose fxc.
  return D3D_SHADER_MODEL_5_1;
}

// What the translator writes for ordinary shaders: a function call, unsigned literals, fract,
// select, a sampled texture and its size. A compiler that refuses this (Wine 8's takes only a
// small part of HLSL) cannot run WGSL shaders, so adapter requests pass over its adapters.
constexpr std::string_view compiler_probe = R"(
struct Out { @builtin(position) position: vec4<f32>, @location(0) uv: vec2<f32> };
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
fn corner(i: u32) -> vec2<f32> { return vec2<f32>(f32(i & 1u), f32((i >> 1u) & 1u)); }
@vertex fn vs(@builtin(vertex_index) i: u32) -> Out {
  var out: Out;
  out.uv = corner(i);
  out.position = vec4<f32>(fract(out.uv * 2.0), 0.0, 1.0);
  return out;
}
@fragment fn fs(in: Out) -> @location(0) vec4<f32> {
  let size = vec2<f32>(textureDimensions(t, 0));
  return select(textureSample(t, s, in.uv), vec4<f32>(size, 0.0, 1.0), in.uv.x > 0.5);
}
)";

}  // namespace

// Both conditions are needed: dxc's output runs only on shader model 6.0 or later, so an older
// device gets fxc even when dxc is loaded. The probe in enumerate_adapters() and create_device()
// both ask here, which keeps the compiler that was probed the same as the one the device uses.
ShaderCompiler compiler_for(const Library& library, D3D_SHADER_MODEL shader_model) {
  return library.compiler() == ShaderCompiler::dxc && shader_model >= D3D_SHADER_MODEL_6_0 ? ShaderCompiler::dxc
                                                                                            : ShaderCompiler::fxc;
}

D3d12Instance::D3d12Instance(std::shared_ptr<const Library> library, const InstanceDescriptor& descriptor)
    : m_library(std::move(library)), m_descriptor(descriptor) {}

// An unusable library or a missing factory gives an empty list, not an error. An adapter that
// cannot be described or cannot make a device is skipped, and the others are still listed.
std::vector<Ref<AdapterBase>> D3d12Instance::enumerate_adapters() {
  std::vector<Ref<AdapterBase>> adapters;
  const auto& library = *m_library;
  if (!library.usable()) return adapters;

  const bool debug = contains(m_descriptor.flags, InstanceFlags::debug) || contains(m_descriptor.flags, InstanceFlags::validation);
  // The debug layer has to be enabled before the first create_device() call below, since turning
  // it on later removes devices that already exist. Without the entry point or the layer,
  // enumeration goes on without it.
  if (debug && library.get_debug_interface) {
    Com<ID3D12Debug> layer;
    if (SUCCEEDED(library.get_debug_interface(__uuidof(ID3D12Debug), reinterpret_cast<void**>(layer.put())))) layer->EnableDebugLayer();
  }
  Com<IDXGIFactory4> factory;
  // The debug flag fails on systems that lack the debug layers, so a plain factory is tried before
  // giving up.
  if (FAILED(library.create_factory(debug ? DXGI_CREATE_FACTORY_DEBUG : 0, __uuidof(IDXGIFactory4), reinterpret_cast<void**>(factory.put()))) &&
      FAILED(library.create_factory(0, __uuidof(IDXGIFactory4), reinterpret_cast<void**>(factory.put()))))
    return adapters;

  // Stays false when the factory is too old for IDXGIFactory5 or the query fails;
  // surface_capabilities() then leaves out the immediate mode.
  bool tearing = false;
  {
    Com<IDXGIFactory5> factory5;
    BOOL allowed = FALSE;
    if (SUCCEEDED(factory->QueryInterface(__uuidof(IDXGIFactory5), reinterpret_cast<void**>(factory5.put()))) &&
        SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowed, sizeof allowed)))
      tearing = allowed == TRUE;
  }

  // The loop ends only at DXGI_ERROR_NOT_FOUND, the answer for an index past the last adapter. Any
  // other failure leaves the pointer null and moves on to the next index.
  for (UINT index = 0;; ++index) {
    Com<IDXGIAdapter1> dxgi_adapter;
    if (factory->EnumAdapters1(index, dxgi_adapter.put()) == DXGI_ERROR_NOT_FOUND) break;
    if (!dxgi_adapter) continue;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(dxgi_adapter->GetDesc1(&desc))) continue;
    Com<ID3D12Device> device;
    // This is more than a test: the device made here is stored in the adapter and is the one
    // create_device() later builds on.
    if (FAILED(library.create_device(dxgi_adapter.get(), D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                                     reinterpret_cast<void**>(device.put()))))
      continue;
    // Zeroed first, so if the query fails UMA reads as false and a hardware adapter counts as
    // discrete.
    D3D12_FEATURE_DATA_ARCHITECTURE architecture{};
    device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &architecture, sizeof architecture);

    auto adapter = make_ref<D3d12Adapter>();
    adapter->info.name = base::narrow(desc.Description);
    adapter->info.vendor = desc.VendorId;
    adapter->info.device = desc.DeviceId;
    adapter->info.device_type = device_type_from((desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0, architecture.UMA == TRUE);
    adapter->info.driver = "Direct3D 12";
    LARGE_INTEGER version{};
    if (SUCCEEDED(dxgi_adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version))) {
      // The driver version packs four 16-bit numbers, highest first. 0x001F000000651194 splits
      // into 31, 0, 101 and 4500 and is written "31.0.101.4500".
      const auto part = [&](int shift) { return std::to_string((version.QuadPart >> shift) & 0xFFFF); };
      adapter->info.driver_info = part(48) + "." + part(32) + "." + part(16) + "." + part(0);
    }
    adapter->info.backend = BackendType::dx12;
    adapter->limits = feature_level_11_limits();
    adapter->backend = this;
    adapter->library = m_library;
    adapter->options = m_descriptor.backend_options;
    adapter->tearing = tearing;
    adapter->composition = library.create_composition_device != nullptr;
    // Must be set before the probe below, which picks its compiler from this value.
    adapter->shader_model = highest_shader_model(device.get());
    // A refusal does not drop the adapter from the list; the reason is stored with it.
    if (auto why = hlsl_refusal(library, compiler_for(library, adapter->shader_model), compiler_probe))
      adapter->shader_refusal = std::move(*why);
    // Moved only now, because highest_shader_model() above still needs the local pointer.
    adapter->device = std::move(device);
    adapter->dxgi_adapter = std::move(dxgi_adapter);
    Com<IDXGIFactory4> shared;
    // put() takes the raw pointer without counting it, so the reference for `shared` is added by
    // hand. Without it, `factory` and the adapter would both release the same reference.
    factory->AddRef();
    *shared.put() = factory.get();
    adapter->factory = std::move(shared);
    adapters.emplace_back(std::move(adapter));
  }
  return adapters;
}

// A null handle or a window that no longer exists gives empty capabilities, with no formats or
// modes to choose from.
SurfaceCapabilities D3d12Adapter::surface_capabilities(void* window) {
  SurfaceCapabilities capabilities;
  if (!window || !IsWindow(static_cast<HWND>(window))) return capabilities;
  // Flip-model swap chains hold UNORM buffers; the sRGB formats are views of them.
  capabilities.formats = {TextureFormat::bgra8_unorm, TextureFormat::bgra8_unorm_srgb, TextureFormat::rgba8_unorm,
                          TextureFormat::rgba8_unorm_srgb, TextureFormat::rgba16_float};
  capabilities.present_modes = {PresentMode::fifo, PresentMode::mailbox};
  if (tearing) capabilities.present_modes.push_back(PresentMode::immediate);
  // A window's own swap chain is always opaque; a composition visual can blend premultiplied.
  capabilities.alpha_modes = {CompositeAlphaMode::opaque};
  if (composition) capabilities.alpha_modes.push_back(CompositeAlphaMode::premultiplied);
  capabilities.usages = TextureUsage::render_attachment | TextureUsage::copy_src | TextureUsage::copy_dst | TextureUsage::texture_binding;
  return capabilities;
}

// Each call makes a new queue and fence on the adapter's one ID3D12Device. The device descriptor
// is not read. Failures come back as text for the caller and do not end the program.
std::expected<Ref<DeviceBase>, std::string> D3d12Adapter::create_device(const DeviceDescriptor&) {
  D3D12_COMMAND_QUEUE_DESC queue_desc{};
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  Com<ID3D12CommandQueue> queue;
  HRESULT result = device->CreateCommandQueue(&queue_desc, __uuidof(ID3D12CommandQueue), reinterpret_cast<void**>(queue.put()));
  if (FAILED(result)) return std::unexpected("no direct queue: " + hresult_text(result));
  Com<ID3D12Fence> fence;
  // The fence starts at 0, so completed_serial() reports 0 until the first signalled submission
  // finishes.
  result = device->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), reinterpret_cast<void**>(fence.put()));
  if (FAILED(result)) return std::unexpected("no fence: " + hresult_text(result));
  const ShaderCompiler compiler = compiler_for(*library, shader_model);
  // Only a device that compiles with fxc needs this function; one that uses dxc is created without
  // it.
  if (compiler == ShaderCompiler::fxc && !library->compile) return std::unexpected("d3dcompiler_47.dll could not be loaded");
  return Ref<DeviceBase>(make_ref<D3d12Device>(this, std::move(queue), std::move(fence), compiler));
}

}  // namespace gpu::d3d12
