// A window's surface on the GL back end: frames are drawn into a texture of the layer's own
// (so reading a frame back works as on Direct3D 12), and presenting blits it to the window's
// back buffer upside down (GL's rows run bottom-up) before SwapBuffers.
#include "platform/gpu/gl/objects.hpp"

namespace gpu::gl {

using namespace detail;

GlSwapChain::GlSwapChain(Ref<GlDevice> device, HWND window) : m_device(std::move(device)), m_window(window) {
  m_dc = GetDC(window);
  if (!m_dc || !set_window_pixel_format(m_dc))
    validation_error("surface", "", "the window takes no GL pixel format");
}

GlSwapChain::~GlSwapChain() {
  m_texture = {};
  m_device->forget_dc(m_dc);
  if (m_dc && IsWindow(m_window)) ReleaseDC(m_window, m_dc);
}

void GlSwapChain::configure(const SurfaceConfiguration& configuration) {
  const bool remake = !m_texture || !m_configuration || m_configuration->width != configuration.width ||
                      m_configuration->height != configuration.height || m_configuration->format != configuration.format ||
                      m_configuration->usage != configuration.usage;
  m_configuration = configuration;
  switch (configuration.present_mode) {
  case PresentMode::immediate:
  case PresentMode::mailbox: m_interval = 0; break;
  case PresentMode::fifo_relaxed: m_interval = -1; break;
  default: m_interval = 1; break;
  }
  if (!remake) return;
  m_texture = {};
  auto texture = make_ref<GlTexture>(m_device, TextureDescriptor{.label = "surface texture",
                                                                .size = {configuration.width, configuration.height, 1},
                                                                .format = configuration.format,
                                                                .usage = configuration.usage,
                                                                .view_formats = configuration.view_formats});
  texture->surface_owned = true;
  m_texture = std::move(texture);
  m_applied_interval.reset();
}

void GlSwapChain::unconfigure() {
  m_texture = {};
  m_configuration.reset();
}

std::pair<SurfaceTextureStatus, Ref<TextureBase>> GlSwapChain::acquire() {
  if (!IsWindow(m_window)) {
    // Its device context went with it: keep the GL context off it.
    m_device->forget_dc(m_dc);
    return {SurfaceTextureStatus::lost, {}};
  }
  RECT client{};
  GetClientRect(m_window, &client);
  const auto width = static_cast<std::uint32_t>(std::max<LONG>(client.right - client.left, 0));
  const auto height = static_cast<std::uint32_t>(std::max<LONG>(client.bottom - client.top, 0));
  // A minimised window has no client area; either way the configuration no longer fits.
  if (IsIconic(m_window) || width != m_configuration->width || height != m_configuration->height)
    return {SurfaceTextureStatus::outdated, {}};
  return {SurfaceTextureStatus::success, m_texture};
}

void GlSwapChain::present() {
  const auto& core = m_device->core();
  const auto& gl = m_device->gl();
  core.make_current(m_dc);
  if (core.swap_control && m_applied_interval != m_interval) {
    core.wgl.SwapIntervalEXT(m_interval);
    m_applied_interval = m_interval;
  }
  const auto width = static_cast<GLint>(m_configuration->width);
  const auto height = static_cast<GLint>(m_configuration->height);
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, m_device->read_framebuffer());
  m_texture->attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, 0, 0);
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disable(GL_FRAMEBUFFER_SRGB);
  gl.BlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl.Enable(GL_FRAMEBUFFER_SRGB);
  gl.Enable(GL_SCISSOR_TEST);
  SwapBuffers(m_dc);
}

Ref<SwapChainBase> GlDevice::create_swap_chain(void* window) { return make_ref<GlSwapChain>(this, static_cast<HWND>(window)); }

}  // namespace gpu::gl
