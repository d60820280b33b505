/*
 * Builds the GL 3.3 core context that the back end runs on. load_library() supplies opengl32.dll
 * with its WGL exports, and make_core_context() creates a hidden window, makes a short-lived
 * legacy context on it to look up the WGL extensions, and replaces that with the core context
 * whose GL functions it then loads. set_window_pixel_format() applies the same descriptor to the
 * hidden window and to a caller's window, which is what lets make_current() move the context
 * between them. Failures during setup come back as error texts, while a failed make_current()
 * later is fatal.
 */
#include "platform/gpu/gl/context.hpp"

#include "platform/base/fatal.hpp"

#include <string_view>

namespace gpu::gl {
namespace {

constexpr wchar_t hidden_class_name[] = L"TavirelGpuGlWindow";

PIXELFORMATDESCRIPTOR pixel_format_descriptor() {
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof(pfd);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cAlphaBits = 8;
  pfd.iLayerType = PFD_MAIN_PLANE;
  return pfd;
}

bool register_hidden_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  // CS_OWNDC gives the window a private device context, so the HDC that HiddenWindow holds keeps
  // its pixel format for the window's whole life.
  window_class.style = CS_OWNDC;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = hidden_class_name;
  // The class stays registered for the process, so a second hidden window finds it there already,
  // and that counts as success.
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Matches whole space-separated words only: "WGL_EXT_swap_control" is not found in a list that
// holds just "WGL_EXT_swap_control_tear", because the character after the match is '_' and not a
// space or the end.
bool has_extension(std::string_view list, std::string_view name) {
  std::size_t at = 0;
  while ((at = list.find(name, at)) != std::string_view::npos) {
    const bool starts = at == 0 || list[at - 1] == ' ';
    const bool ends = at + name.size() == list.size() || list[at + name.size()] == ' ';
    if (starts && ends) return true;
    at += name.size();
  }
  return false;
}

}  // namespace

std::expected<std::shared_ptr<const Library>, std::string> load_library() {
  auto library = std::make_shared<Library>();
  library->module.reset(LoadLibraryW(L"opengl32.dll"));
  if (!library->module) return std::unexpected("opengl32.dll cannot be loaded");
  if (!load_wgl(library->module.get(), library->wgl)) return std::unexpected("opengl32.dll lacks a WGL entry point");
  return library;
}

bool set_window_pixel_format(HDC dc) {
  // Windows lets a window's pixel format be set only once, so a format that is already there is
  // accepted without being compared.
  if (GetPixelFormat(dc) != 0) return true;
  const auto pfd = pixel_format_descriptor();
  const int format = ChoosePixelFormat(dc, &pfd);
  return format != 0 && SetPixelFormat(dc, format, &pfd);
}

HiddenWindow::HiddenWindow(HiddenWindow&& other) noexcept
    : m_window(std::exchange(other.m_window, nullptr)), m_dc(std::exchange(other.m_dc, nullptr)) {}
HiddenWindow& HiddenWindow::operator=(HiddenWindow&& other) noexcept {
  if (this != &other) {
    this->~HiddenWindow();
    m_window = std::exchange(other.m_window, nullptr);
    m_dc = std::exchange(other.m_dc, nullptr);
  }
  return *this;
}
HiddenWindow::~HiddenWindow() {
  // The device context is released first, while its window still exists.
  if (m_dc) ReleaseDC(m_window, m_dc);
  if (m_window) DestroyWindow(m_window);
  m_dc = nullptr;
  m_window = nullptr;
}

std::expected<HiddenWindow, std::string> HiddenWindow::create() {
  if (!register_hidden_class()) return std::unexpected("the GL window class cannot be registered");
  // Each early return below destroys this object, which releases whatever was made up to then.
  HiddenWindow hidden;
  hidden.m_window = CreateWindowExW(0, hidden_class_name, L"", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  if (!hidden.m_window) return std::unexpected("the GL window cannot be made");
  hidden.m_dc = GetDC(hidden.m_window);
  if (!hidden.m_dc || !set_window_pixel_format(hidden.m_dc)) return std::unexpected("the GL window gets no pixel format");
  return hidden;
}

// The body runs before the members are destroyed, so the window and the DLL are still there.
// Members then go in reverse order of declaration, which unloads the library last.
CoreContext::~CoreContext() {
  if (context) {
    if (wgl.GetCurrentContext() == context) wgl.MakeCurrent(nullptr, nullptr);
    wgl.DeleteContext(context);
  }
}

void CoreContext::make_current(HDC dc) const {
  if (!dc) dc = window.dc();
  if (wgl.GetCurrentContext() == context && wgl.GetCurrentDC() == dc) return;
  if (!wgl.MakeCurrent(dc, context)) base::fatal("gpu: the GL context cannot be made current");
}

std::expected<std::unique_ptr<CoreContext>, std::string> make_core_context(std::shared_ptr<const Library> library) {
  auto core = std::make_unique<CoreContext>();
  core->library = std::move(library);
  core->wgl = core->library->wgl;
  auto window = HiddenWindow::create();
  if (!window) return std::unexpected(window.error());
  core->window = std::move(*window);
  const HDC dc = core->window.dc();

  // wglCreateContextAttribsARB is only reachable through a current legacy context.
  const HGLRC legacy = core->wgl.CreateContext(dc);
  if (!legacy) return std::unexpected("no GL context can be made");
  // The caller's thread may have another context current. It is remembered here and put back
  // before the legacy one is deleted; if there was none, both handles are null and nothing stays
  // current.
  const HGLRC previous = core->wgl.GetCurrentContext();
  const HDC previous_dc = core->wgl.GetCurrentDC();
  core->wgl.MakeCurrent(dc, legacy);
  load_wgl_extensions(core->wgl, core->wgl);
  std::string_view extensions;
  if (core->wgl.GetExtensionsStringARB)
    if (const char* list = core->wgl.GetExtensionsStringARB(dc)) extensions = list;
  core->swap_control = core->wgl.SwapIntervalEXT != nullptr;
  core->swap_control_tear = core->swap_control && has_extension(extensions, "WGL_EXT_swap_control_tear");
  core->wgl.MakeCurrent(previous_dc, previous);
  core->wgl.DeleteContext(legacy);
  if (!core->wgl.CreateContextAttribsARB) return std::unexpected("wglCreateContextAttribsARB is missing");

  const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB, 3, WGL_CONTEXT_MINOR_VERSION_ARB, 3,
                            WGL_CONTEXT_PROFILE_MASK_ARB, WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
  core->context = core->wgl.CreateContextAttribsARB(dc, nullptr, attributes);
  if (!core->context) return std::unexpected("no GL 3.3 core context can be made");
  // load_gl() asks the driver for entry points, which works only with a context current.
  core->make_current();
  const char* missing = nullptr;
  if (!load_gl(core->library->module.get(), core->wgl, core->gl, missing))
    return std::unexpected(std::string("the GL driver lacks ") + missing);
  return core;
}

}  // namespace gpu::gl
