// The native shell's Win32 window: made from the window options (title, inner size in points at
// the monitor's scale, resizable or fixed, maximise button, icon), per-monitor DPI aware, and its
// window procedure, which turns messages into the toolkit's input events and the state the event
// loop reads (size, scale, focus, minimised, close requested). It paints nothing itself and never
// ends the loop; the loop (shell.cpp) owns it and destroys it last.
#pragma once
#include <windows.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/context.hpp"
#include "platform/gui/shell.hpp"
#include "platform/win/handle.hpp"

namespace gui {

// Told from inside the window procedure, on the UI thread.
class WindowListener {
 public:
  virtual ~WindowListener() = default;
  // Before the window handles any message.
  virtual void before_message() = 0;
  // The inside took a new size in pixels, neither side 0 (a minimised window reports nothing).
  virtual void resized(std::uint32_t width, std::uint32_t height) = 0;
};

struct WindowStyle {
  DWORD style = 0;
  DWORD ex_style = 0;
};

// A caption with the close and minimise buttons; a sizing border when resizable (unset: yes);
// the maximise button only when resizable and asked for (unset: yes).
[[nodiscard]] WindowStyle window_style_for(const WindowOptions& options);

// The inner size when the options leave it unset, in points.
inline constexpr Vec2 default_inner_size{800.0f, 600.0f};

// An icon of the RGBA pixels (not premultiplied); none for an empty or inconsistent image.
[[nodiscard]] win::Icon make_icon(const IconData& icon);

// Turns the calling process per-monitor DPI aware (version 2 where the system has it); a process
// that is already aware stays as it is.
void enable_per_monitor_dpi_awareness();

class ShellWindow {
 public:
  // Made hidden; show() puts it on screen.
  [[nodiscard]] static std::expected<std::unique_ptr<ShellWindow>, std::string> create(
      const WindowOptions& options, const std::string& app_name);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  [[nodiscard]] HWND handle() const { return m_window; }
  void set_listener(WindowListener* listener) { m_listener = listener; }
  void show();

  [[nodiscard]] float pixels_per_point() const;
  // The inside in pixels, and in points from (0, 0).
  [[nodiscard]] std::array<std::uint32_t, 2> inner_size_px() const;
  [[nodiscard]] Rect screen_rect() const;
  [[nodiscard]] bool minimized() const { return m_minimized; }
  [[nodiscard]] bool focused() const { return m_focused; }
  [[nodiscard]] bool close_requested() const { return m_close_requested; }
  void request_close() { m_close_requested = true; }

  // Input since the last call, oldest first.
  [[nodiscard]] bool has_events() const { return !m_events.empty(); }
  [[nodiscard]] std::vector<Event> take_events();
  // Whether the window asked for a frame for its own sake (shown, uncovered, resized, rescaled,
  // restored) since the last call.
  [[nodiscard]] bool take_frame_wanted();

  // The cursor over the inside; takes effect at once when the pointer is there.
  void set_cursor_icon(CursorIcon icon);

 private:
  ShellWindow(Vec2 inner_points, bool keep_inner_size);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void fit_to_inner_size(const RECT* suggested);
  [[nodiscard]] Pos2 point_from_lparam(LPARAM lparam) const;
  [[nodiscard]] Modifiers modifiers() const;
  void pointer_button(PointerButton button, bool pressed, LPARAM lparam);
  void key(WPARAM wparam, LPARAM lparam, bool pressed);
  void text(wchar_t unit);

  HWND m_window = nullptr;
  WindowListener* m_listener = nullptr;
  win::Icon m_icon;
  Vec2 m_inner_points;
  bool m_keep_inner_size = true;  // a fixed window keeps its size in points when the scale changes
  std::uint32_t m_dpi = 96;
  bool m_minimized = false;
  bool m_focused = false;
  bool m_close_requested = false;
  bool m_frame_wanted = true;
  bool m_tracking_leave = false;
  bool m_pointer_inside = false;
  int m_buttons_down = 0;
  wchar_t m_high_surrogate = 0;
  HCURSOR m_cursor = nullptr;
  CursorIcon m_cursor_icon = CursorIcon::default_arrow;
  std::vector<Event> m_events;
};

} // namespace gui
