// What every GL object of the back end stands on: opengl32.dll loaded at run time, a hidden
// window of our own with a pixel format, and one GL 3.3 core context on it. The context can be
// made current on any window that has the same pixel format (set_window_pixel_format).
#pragma once
#include "platform/gpu/gl/functions.hpp"
#include "platform/win/handle.hpp"

#include <expected>
#include <memory>
#include <string>

namespace gpu::gl {

struct Library {
  win::Module module;
  Wgl wgl;
};

// opengl32.dll and its WGL entry points; an error text when either is missing.
[[nodiscard]] std::expected<std::shared_ptr<const Library>, std::string> load_library();

// Gives a window's device context the back end's pixel format, unless it already has one.
[[nodiscard]] bool set_window_pixel_format(HDC dc);

class HiddenWindow {
public:
  HiddenWindow() = default;
  HiddenWindow(HiddenWindow&& other) noexcept;
  HiddenWindow& operator=(HiddenWindow&& other) noexcept;
  ~HiddenWindow();
  [[nodiscard]] static std::expected<HiddenWindow, std::string> create();
  [[nodiscard]] HWND window() const { return m_window; }
  [[nodiscard]] HDC dc() const { return m_dc; }

private:
  HWND m_window = nullptr;
  HDC m_dc = nullptr;
};

// A 3.3 core context with its functions, current on its hidden window after creation.
struct CoreContext {
  std::shared_ptr<const Library> library;
  HiddenWindow window;
  HGLRC context = nullptr;
  Wgl wgl;  // with the extension entry points
  GlFunctions gl;
  bool swap_control = false;       // WGL_EXT_swap_control
  bool swap_control_tear = false;  // WGL_EXT_swap_control_tear

  CoreContext() = default;
  CoreContext(const CoreContext&) = delete;
  CoreContext& operator=(const CoreContext&) = delete;
  ~CoreContext();
  // Makes the context current on `dc` (its hidden window's when null) unless it already is.
  void make_current(HDC dc = nullptr) const;
};

[[nodiscard]] std::expected<std::unique_ptr<CoreContext>, std::string> make_core_context(std::shared_ptr<const Library> library);

}  // namespace gpu::gl
