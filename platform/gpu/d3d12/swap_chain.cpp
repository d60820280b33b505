// A window's surface on the Direct3D 12 back end: a flip-model DXGI swap chain for the window
// (or, when asked for and available, for a composition visual on it), its frame-latency
// waitable object as the instance's setting says, and its buffers as the surface's textures.
#include "platform/gpu/d3d12/objects.hpp"

#include "platform/base/fatal.hpp"

#include <dcomp.h>

#include <algorithm>

namespace gpu::d3d12 {

using namespace detail;

namespace {

// Flip-model buffers are never sRGB; an sRGB surface format is a view of the UNORM buffer.
DXGI_FORMAT buffer_format(TextureFormat format) {
  // The sRGB formats share a case with their UNORM twins; the sRGB conversion comes back when
  // target_view makes a view with the surface's own format.
  switch (format) {
  case TextureFormat::rgba8_unorm:
  case TextureFormat::rgba8_unorm_srgb: return DXGI_FORMAT_R8G8B8A8_UNORM;
  case TextureFormat::bgra8_unorm:
  case TextureFormat::bgra8_unorm_srgb: return DXGI_FORMAT_B8G8R8A8_UNORM;
  case TextureFormat::rgba16_float: return DXGI_FORMAT_R16G16B16A16_FLOAT;
  default: return DXGI_FORMAT_UNKNOWN;
  }
}

// How long an acquisition waits for the swap chain to take another frame.
constexpr DWORD acquire_timeout_ms = 1000;

}  // namespace

// Nothing is created yet: the DXGI swap chain is made by the first configure, when the size and
// format are known.
D3d12SwapChain::D3d12SwapChain(Ref<D3d12Device> device, HWND window) : m_device(std::move(device)), m_window(window) {}

// unconfigure returns early if there is no swap chain, so a surface that was never configured is
// handled too.
D3d12SwapChain::~D3d12SwapChain() { unconfigure(); }

void D3d12SwapChain::release_buffers() {
  // A caller may still hold an acquired texture. Clearing the list alone would then leave its
  // D3D12 buffer referenced, so each texture is first made to drop it.
  for (auto& buffer : m_buffers) buffer->detach();
  m_buffers.clear();
}

// Returns false on any failure so that create can fall back to the window. Everything is built in
// local pointers, which release themselves on an early return, and the members are set only at the
// end.
bool D3d12SwapChain::create_on_visual(const DXGI_SWAP_CHAIN_DESC1& desc) {
  const auto& adapter = m_device->d3d_adapter();
  if (!adapter.composition) return false;
  Com<IDXGISwapChain1> swap_chain;
  if (FAILED(adapter.factory->CreateSwapChainForComposition(m_device->queue(), &desc, nullptr, swap_chain.put()))) return false;
  Com<IDCompositionDevice> composition;
  if (FAILED(adapter.library->create_composition_device(nullptr, __uuidof(IDCompositionDevice), reinterpret_cast<void**>(composition.put()))))
    return false;
  Com<IDCompositionTarget> target;
  Com<IDCompositionVisual> visual;
  // The order matters: the visual needs its content and the target its root before Commit, which
  // is what makes the changes take effect. TRUE puts the visual above the window's child windows.
  if (FAILED(composition->CreateTargetForHwnd(m_window, TRUE, target.put())) || FAILED(composition->CreateVisual(visual.put())) ||
      FAILED(visual->SetContent(swap_chain.get())) || FAILED(target->SetRoot(visual.get())) || FAILED(composition->Commit()))
    return false;
  // The last step that can fail and the first to write a member, so a false return leaves no
  // half-made state for the fallback.
  if (FAILED(swap_chain->QueryInterface(__uuidof(IDXGISwapChain3), reinterpret_cast<void**>(m_swap_chain.put())))) return false;
  *m_composition_device.put() = composition.release();
  *m_composition_target.put() = target.release();
  *m_composition_visual.put() = visual.release();
  // configure reads this to know that a changed alpha mode needs a new swap chain.
  m_on_visual = true;
  return true;
}

void D3d12SwapChain::create(const SurfaceConfiguration& configuration) {
  const auto& adapter = m_device->d3d_adapter();
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = configuration.width;
  desc.Height = configuration.height;
  desc.Format = buffer_format(configuration.format);
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  if (contains(configuration.usage, TextureUsage::texture_binding)) desc.BufferUsage |= DXGI_USAGE_SHADER_INPUT;
  // One buffer more than the frames in flight, at least the two that the flip model requires: a
  // latency of 0 or 1 gives 2 buffers, 2 gives 3. configure repeats this formula for resizing, so
  // the two must change together.
  desc.BufferCount = std::clamp<UINT>(configuration.desired_maximum_frame_latency + 1, 2, DXGI_MAX_SWAP_CHAIN_BUFFERS);
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  // Kept as a member because ResizeBuffers must be given the creation flags again, and present
  // checks the tearing flag.
  m_flags = 0;
  if (adapter.options.dx12_latency_waitable != Dx12LatencyWaitable::none) m_flags |= DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT;
  if (adapter.tearing) m_flags |= DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
  desc.Flags = m_flags;

  m_on_visual = false;
  bool made = false;
  if (adapter.options.dx12_presentation == Dx12Presentation::composition_visual) {
    // Works on a copy, so the window path below starts from a description without the visual's
    // alpha mode.
    DXGI_SWAP_CHAIN_DESC1 visual_desc = desc;
    visual_desc.Scaling = DXGI_SCALING_STRETCH;
    visual_desc.AlphaMode =
        configuration.alpha_mode == CompositeAlphaMode::premultiplied ? DXGI_ALPHA_MODE_PREMULTIPLIED : DXGI_ALPHA_MODE_IGNORE;
    made = create_on_visual(visual_desc);
  }
  // Where no composition visual can be had, the window's own swap chain serves.
  if (!made) {
    // Flip-model swap chains made for a window do not support premultiplied alpha, so the
    // configured alpha mode has no effect on this path.
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    Com<IDXGISwapChain1> swap_chain;
    HRESULT result = adapter.factory->CreateSwapChainForHwnd(m_device->queue(), m_window, &desc, nullptr, nullptr, swap_chain.put());
    if (FAILED(result)) m_device->failed("swap chain creation", result);
    // Stops DXGI from switching to full screen by itself on Alt+Enter.
    adapter.factory->MakeWindowAssociation(m_window, DXGI_MWA_NO_ALT_ENTER);
    result = swap_chain->QueryInterface(__uuidof(IDXGISwapChain3), reinterpret_cast<void**>(m_swap_chain.put()));
    if (FAILED(result)) m_device->failed("swap chain query", result);
  }
  // The handle exists only if the flag was set at creation. Otherwise m_waitable stays empty, and
  // configure and acquire skip the latency steps.
  if (m_flags & DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT) m_waitable.reset(m_swap_chain->GetFrameLatencyWaitableObject());
}

void D3d12SwapChain::configure(const SurfaceConfiguration& configuration) {
  // Every reference to the buffers must be gone before they can be resized.
  m_device->wait_idle();
  release_buffers();
  // The alpha mode is fixed when a swap chain is created and ResizeBuffers cannot change it. It
  // only counts on a visual, so a window's swap chain is kept.
  const bool alpha_changed = m_configuration && m_configuration->alpha_mode != configuration.alpha_mode && m_on_visual;
  if (alpha_changed) unconfigure();
  const UINT count = std::clamp<UINT>(configuration.desired_maximum_frame_latency + 1, 2, DXGI_MAX_SWAP_CHAIN_BUFFERS);
  // True on the first call and also after the unconfigure above, which empties m_swap_chain.
  if (!m_swap_chain) {
    create(configuration);
  } else {
    const HRESULT result =
        m_swap_chain->ResizeBuffers(count, configuration.width, configuration.height, buffer_format(configuration.format), m_flags);
    if (FAILED(result)) m_device->failed("swap chain resize", result);
  }
  // Allowed only on a swap chain made with the waitable flag, hence the test. A requested latency
  // of 0 becomes 1.
  if (m_waitable) m_swap_chain->SetMaximumFrameLatency(std::clamp<UINT>(configuration.desired_maximum_frame_latency, 1, 16));

  DXGI_SWAP_CHAIN_DESC1 made{};
  // Asks the swap chain for its real buffer count, so that the loop fits what exists and not what
  // was requested.
  m_swap_chain->GetDesc1(&made);
  const TextureDescriptor descriptor{.label = "surface texture",
                                     .size = {configuration.width, configuration.height, 1},
                                     .format = configuration.format,
                                     .usage = configuration.usage,
                                     .view_formats = configuration.view_formats};
  for (UINT i = 0; i < made.BufferCount; ++i) {
    Com<ID3D12Resource> buffer;
    const HRESULT result = m_swap_chain->GetBuffer(i, __uuidof(ID3D12Resource), reinterpret_cast<void**>(buffer.put()));
    if (FAILED(result)) m_device->failed("swap chain buffer query", result);
    // Buffer i must land at index i, because acquire looks textures up by the swap chain's back
    // buffer index.
    m_buffers.push_back(make_ref<D3d12Texture>(m_device, descriptor, std::move(buffer)));
  }
  // Stored last: the alpha comparison above needs the previous configuration, and unconfigure
  // would clear a new one.
  m_configuration = configuration;
}

void D3d12SwapChain::unconfigure() {
  if (!m_swap_chain) return;
  // The GPU may still be drawing to the buffers or presenting them, so it is drained before
  // anything is released.
  m_device->wait_idle();
  release_buffers();
  m_waitable.reset();
  m_swap_chain.reset();
  m_composition_visual.reset();
  m_composition_target.reset();
  m_composition_device.reset();
  m_on_visual = false;
  m_configuration.reset();
}

// Needs an earlier configure, since it reads m_configuration without a test. Window checks come
// before the wait, so a closed or resized window is reported without delay.
std::pair<SurfaceTextureStatus, Ref<TextureBase>> D3d12SwapChain::acquire() {
  if (!IsWindow(m_window)) return {SurfaceTextureStatus::lost, {}};
  RECT client{};
  // The rectangle starts zeroed, so if the call fails the size reads as 0 by 0, which does not
  // match a configured size and counts as outdated.
  GetClientRect(m_window, &client);
  const auto width = static_cast<std::uint32_t>(std::max<LONG>(client.right - client.left, 0));
  const auto height = static_cast<std::uint32_t>(std::max<LONG>(client.bottom - client.top, 0));
  // A minimised window has no client area; either way the configuration no longer fits.
  if (IsIconic(m_window) || width != m_configuration->width || height != m_configuration->height)
    return {SurfaceTextureStatus::outdated, {}};
  // With other settings the object may exist but is not waited for here.
  if (m_waitable && m_device->d3d_adapter().options.dx12_latency_waitable == Dx12LatencyWaitable::wait) {
    // The wait is alertable, so a queued asynchronous call can end it early; that result falls
    // under other, not timeout.
    const DWORD waited = WaitForSingleObjectEx(m_waitable.get(), acquire_timeout_ms, TRUE);
    if (waited == WAIT_TIMEOUT) return {SurfaceTextureStatus::timeout, {}};
    if (waited != WAIT_OBJECT_0) return {SurfaceTextureStatus::other, {}};
  }
  m_acquired = m_swap_chain->GetCurrentBackBufferIndex();
  if (m_acquired >= m_buffers.size()) return {SurfaceTextureStatus::other, {}};
  return {SurfaceTextureStatus::success, m_buffers[m_acquired]};
}

void D3d12SwapChain::present() {
  const auto mode = m_configuration->present_mode;
  // The fifo modes wait for one vertical blank and the others for none.
  const UINT interval = mode == PresentMode::fifo || mode == PresentMode::fifo_relaxed ? 1 : 0;
  // Tearing is legal only with an interval of 0 and a swap chain created with the flag. immediate
  // gives the first, and m_flags confirms the second.
  const UINT flags = mode == PresentMode::immediate && (m_flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING) ? DXGI_PRESENT_ALLOW_TEARING : 0;
  const HRESULT result = m_swap_chain->Present(interval, flags);
  if (FAILED(result)) m_device->failed("present", result);
}

}  // namespace gpu::d3d12
