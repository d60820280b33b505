// The native application shell's contract: one call that opens a window, runs its event loop on
// the calling thread, makes the app once through its creator and calls it every frame, and
// returns when the window has closed. The shell owns the window, the GUI context, the painter
// and the app; the app sees the GUI context through the creation context and each frame.
// Between frames the loop sleeps until input, a repaint wish (from any thread, through the
// context's handle) or the earliest repaint deadline. The Win32 shell is shell.cpp; the system's
// UI faces it reads at start are the toolkit's built-in fonts (shell_fonts.hpp).
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu-painter/src/setup.hpp"
#include "platform/gui/context.hpp"

namespace gui {

// A window icon: width * height pixels of 8-bit RGBA, not premultiplied, row by row from the top.
struct IconData {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The window. What is left unset gets the shell's and the system's defaults.
struct WindowOptions {
  std::optional<std::string> title;      // the app name when unset
  std::optional<Vec2> inner_size;        // the client area, in points
  std::optional<bool> resizable;         // by dragging its border (and the maximise button)
  std::optional<bool> maximize_button;   // close and minimise stay in any case
  std::optional<IconData> icon;
};

// Everything the shell is told besides the app name and the creator. The painter takes the
// multisampling, depth, stencil, dithering and transparency settings over.
struct NativeOptions {
  WindowOptions window;
  // How the painter makes its GPU objects; unset: gpu_painter::painter_config_defaults().
  std::optional<gpu_painter::PainterConfig> painter;
  std::uint16_t multisampling = 0;   // samples per pixel; 0 and 1 mean none
  std::uint8_t depth_buffer = 0;     // bits
  std::uint8_t stencil_buffer = 0;   // bits
  bool dithering = true;
  std::optional<bool> transparent;   // unset counts as opaque
};

// Handed to the app each frame beside the GUI context: the shell's view of the running window.
class ShellFrame {
 public:
  virtual ~ShellFrame() = default;
};

// Where an app would keep settings between runs. This shell keeps none, so it never calls save
// and reads neither the auto-save interval nor persist_context_memory.
class Storage;

// What the shell calls, on its own thread, while the window is open. Only update is required.
class App {
 public:
  virtual ~App() = default;

  // Builds and paints the frame's contents.
  virtual void update(Context& ctx, ShellFrame& frame) = 0;
  // What the window is cleared to before the frame's meshes: premultiplied, 0 to 1.
  [[nodiscard]] virtual std::array<float, 4> clear_color(const Visuals& visuals) const;
  // Saves the app's state into the shell's storage, at the auto-save interval and at exit.
  virtual void save(Storage& storage);
  // After the event loop has ended (close button or close command), before the app goes; the
  // app is released before the painter and the window.
  virtual void on_exit();
  [[nodiscard]] virtual std::chrono::nanoseconds auto_save_interval() const;
  // Whether the GUI context's own memory (widget state) is kept between runs.
  [[nodiscard]] virtual bool persist_context_memory() const;
  // Sees and may change each frame's input before the GUI context does.
  virtual void raw_input_hook(Context& ctx, RawInput& input);
};

// What the app creator is given.
struct CreationContext {
  Context& context;
};

// Called at most once, when the window and its painter exist; an error ends the run.
using AppCreator =
    std::move_only_function<std::expected<std::unique_ptr<App>, std::string>(CreationContext&)>;

// Runs the native app until its window has closed. Fails when the event loop, the window, the
// painter's GPU objects or the app cannot be made.
[[nodiscard]] std::expected<void, std::string> run_native(const std::string& app_name,
                                                          NativeOptions options,
                                                          AppCreator creator);

} // namespace gui
