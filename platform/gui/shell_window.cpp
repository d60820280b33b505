// Sections: styles, icon and DPI awareness; making the window; state; messages.
#include "platform/gui/shell_window.hpp"

#include <windowsx.h>

#include <algorithm>
#include <cstring>

#include "platform/base/utf.hpp"
#include "platform/gui/shell_rules.hpp"
#include "platform/win/error.hpp"

namespace gui {
namespace {

constexpr wchar_t window_class_name[] = L"TavirelGuiShellWindow";

std::uint32_t dpi_of(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  return dpi == 0 ? 96 : dpi;
}

// Grows an inside size by the border and caption the style has at this DPI. Left and top of the
// result can be negative, so the outer size is right minus left and bottom minus top, as
// fit_to_inner_size takes it.
RECT outer_rect_for(PixelSize inner, const WindowStyle& style, std::uint32_t dpi) {
  RECT rect{0, 0, inner.width, inner.height};
  AdjustWindowRectExForDpi(&rect, style.style, FALSE, style.ex_style, dpi);
  return rect;
}

} // namespace

// ---- Styles, icon and DPI awareness -------------------------------------------------------------

WindowStyle window_style_for(const WindowOptions& options) {
  const bool resizable = options.resizable.value_or(true);
  const bool maximize = resizable && options.maximize_button.value_or(true);
  // WS_VISIBLE is absent, so the window stays hidden until show(). The two clip styles are the
  // ones Windows asks for on a window that OpenGL draws into.
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  if (resizable) style |= WS_THICKFRAME;
  if (maximize) style |= WS_MAXIMIZEBOX;
  return {.style = style, .ex_style = WS_EX_APPWINDOW};
}

win::Icon make_icon(const IconData& icon) {
  const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
  // The sides are checked before the byte count, so pixels * 4 is at most 4096 * 4096 * 4 =
  // 67108864 when it is compared. A 32 by 32 icon must bring exactly 4096 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096 || icon.rgba.size() != pixels * 4) {
    return {};
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  win::GdiObject colour(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) return {};
  // Rows of 32-bit pixels need no padding, so one running index covers the whole image.
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels; ++i) {
    // The section's texels are blue, green, red, alpha in memory.
    out[4 * i + 0] = icon.rgba[4 * i + 2];
    out[4 * i + 1] = icon.rgba[4 * i + 1];
    out[4 * i + 2] = icon.rgba[4 * i + 0];
    out[4 * i + 3] = icon.rgba[4 * i + 3];
  }
  // With an alpha channel the mask only has to exist; all zero bits leave every pixel to alpha.
  win::GdiObject mask(CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr));
  if (!mask) return {};
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = static_cast<HBITMAP>(mask.get());
  info.hbmColor = static_cast<HBITMAP>(colour.get());
  // CreateIconIndirect copies both bitmaps, so mask and colour can be released when this returns.
  return win::Icon(CreateIconIndirect(&info));
}

void enable_per_monitor_dpi_awareness() {
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
}

// ---- Making the window ------------------------------------------------------------------------

ShellWindow::ShellWindow(Vec2 inner_points, bool keep_inner_size)
    : m_inner_points(inner_points), m_keep_inner_size(keep_inner_size), m_cursor(LoadCursorW(nullptr, IDC_ARROW)) {}

std::expected<std::unique_ptr<ShellWindow>, std::string> ShellWindow::create(const WindowOptions& options,
                                                                             const std::string& app_name) {
  // Has to come before the window is made, because a window's DPI awareness is settled at its
  // creation.
  enable_per_monitor_dpi_awareness();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_OWNDC;  // GL keeps its pixel format on the window's own DC
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = nullptr;  // WM_SETCURSOR sets it
  window_class.lpszClassName = window_class_name;
  // The class is registered once per process, so a second ShellWindow finds it there already and
  // goes on with it.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected("cannot register the window class: " + win::last_os_error_text());
  }

  const Vec2 inner = options.inner_size.value_or(default_inner_size);
  std::unique_ptr<ShellWindow> window(new ShellWindow(inner, !options.resizable.value_or(true)));
  const WindowStyle style = window_style_for(options);
  const std::wstring title = base::widen(options.title.value_or(app_name));
  // Made at the default place and then sized, because the scale is that of the monitor the
  // system puts it on.
  HWND handle = CreateWindowExW(style.ex_style, window_class_name, title.c_str(), style.style, CW_USEDEFAULT,
                                CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, window.get());
  if (!handle) return std::unexpected("cannot make the window: " + win::last_os_error_text());
  // WM_NCCREATE has stored the handle in m_window during CreateWindowExW, so members that use
  // m_window work from here on. m_dpi is set first because fit_to_inner_size scales by it.
  window->m_dpi = dpi_of(handle);
  window->fit_to_inner_size(nullptr);
  if (options.icon) window->m_icon = make_icon(*options.icon);
  if (window->m_icon) {
    // WM_SETICON hands over the handle and not a copy, so m_icon has to keep the icon alive for as
    // long as the window uses it.
    SendMessageW(handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->m_icon.get()));
    SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->m_icon.get()));
  }
  return window;
}

// DestroyWindow sends messages through handle_message before it returns, so it runs while the
// members still exist. A listener that is still set is called then too: it must outlive this
// object or be cleared with set_listener(nullptr) first. m_icon is released after the window that
// shows it.
ShellWindow::~ShellWindow() {
  if (m_window) {
    HWND window = m_window;
    DestroyWindow(window);  // WM_NCDESTROY clears m_window
  }
  UnregisterClassW(window_class_name, GetModuleHandleW(nullptr));  // fails while another shell's window lives
}

// Sizes the window so that its inside has m_inner_points at the current m_dpi. With a suggested
// rectangle, from WM_DPICHANGED, only its top left corner is used; without one the window stays
// where it is.
void ShellWindow::fit_to_inner_size(const RECT* suggested) {
  const WindowStyle style{static_cast<DWORD>(GetWindowLongPtrW(m_window, GWL_STYLE)),
                          static_cast<DWORD>(GetWindowLongPtrW(m_window, GWL_EXSTYLE))};
  RECT current{};
  GetWindowRect(m_window, &current);
  POINT origin{current.left, current.top};
  if (suggested) origin = {suggested->left, suggested->top};
  // Worked out before SetWindowPos, which sends WM_SIZE before it returns, and that rewrites
  // m_inner_points for a resizable window. 800 by 600 points at 144 DPI give a scale of 1.5 and
  // 1200 by 900 pixels.
  const PixelSize inner = pixel_size_for(m_inner_points, scale_for_dpi(m_dpi));
  const RECT outer = outer_rect_for(inner, style, m_dpi);
  int width = outer.right - outer.left, height = outer.bottom - outer.top;
  SetWindowPos(m_window, nullptr, origin.x, origin.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  // The frame drawn may differ from the computed one (a caption that wraps its menu, a system
  // that draws its frame at another scale): the inside is what must come out exact.
  const auto [got_width, got_height] = inner_size_px();
  // One correction by the difference: if 900 rows were wanted and 890 came out, the outer height
  // grows by 10.
  if (static_cast<std::int32_t>(got_width) != inner.width || static_cast<std::int32_t>(got_height) != inner.height) {
    width += inner.width - static_cast<int>(got_width);
    height += inner.height - static_cast<int>(got_height);
    SetWindowPos(m_window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void ShellWindow::show() {
  ShowWindow(m_window, SW_SHOWNORMAL);
  SetForegroundWindow(m_window);
  // Sends WM_PAINT directly, past the message queue, if part of the inside needs painting; its
  // handler then asks for a frame.
  UpdateWindow(m_window);
}

// ---- State ------------------------------------------------------------------------------------

float ShellWindow::pixels_per_point() const { return scale_for_dpi(m_dpi); }

std::array<std::uint32_t, 2> ShellWindow::inner_size_px() const {
  RECT client{};
  if (!m_window || !GetClientRect(m_window, &client)) return {0, 0};
  return {static_cast<std::uint32_t>(std::max<LONG>(client.right - client.left, 0)),
          static_cast<std::uint32_t>(std::max<LONG>(client.bottom - client.top, 0))};
}

// The inside divided by the scale: 1200 by 900 pixels at 1.5 are 800 by 600 points. Without a
// window the size is 0 by 0.
Rect ShellWindow::screen_rect() const {
  const auto [width, height] = inner_size_px();
  const float scale = pixels_per_point();
  return {{0.0f, 0.0f}, {static_cast<float>(width) / scale, static_cast<float>(height) / scale}};
}

std::vector<Event> ShellWindow::take_events() { return std::exchange(m_events, {}); }

bool ShellWindow::take_frame_wanted() { return std::exchange(m_frame_wanted, false); }

void ShellWindow::set_cursor_icon(CursorIcon icon) {
  if (icon == m_cursor_icon) return;
  m_cursor_icon = icon;
  // Icons other than the pointing hand show the arrow. System cursors loaded this way are shared,
  // so the handle replaced here needs no release.
  m_cursor = LoadCursorW(nullptr, icon == CursorIcon::pointing_hand ? IDC_HAND : IDC_ARROW);
  // Windows only asks for the cursor again when the pointer moves.
  if (m_pointer_inside) SetCursor(m_cursor);
}

// ---- Messages ---------------------------------------------------------------------------------

LRESULT CALLBACK ShellWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The object's address travels through CreateWindowExW's last argument and is kept in the
  // window's user data, where later messages find it. Messages that arrive before WM_NCCREATE find
  // none and get the default handling.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<ShellWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->m_window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<ShellWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The last message a window receives. Clearing both links leaves no pointer to this object in
    // the window, and the destructor will not destroy the window again if something else already
    // did.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->m_window = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->handle_message(message, wparam, lparam);
}

Pos2 ShellWindow::point_from_lparam(LPARAM lparam) const {
  // The coordinates are read as signed: while the mouse is captured the pointer can be left of or
  // above the inside, and -5 would otherwise come out as 65531.
  const float scale = pixels_per_point();
  return {static_cast<float>(GET_X_LPARAM(lparam)) / scale, static_cast<float>(GET_Y_LPARAM(lparam)) / scale};
}

Modifiers ShellWindow::modifiers() const {
  // GetKeyState returns a negative value while the key is down, and gives the state as of the
  // message being handled, not of this instant.
  return {.alt = GetKeyState(VK_MENU) < 0, .ctrl = GetKeyState(VK_CONTROL) < 0, .shift = GetKeyState(VK_SHIFT) < 0};
}

void ShellWindow::pointer_button(PointerButton button, bool pressed, LPARAM lparam) {
  // Held buttons keep the pointer's messages coming to this window when it leaves.
  if (pressed) {
    // Counted across the buttons, so capture lasts from the first press to the last release: left
    // down 1, right down 2, left up 1, right up 0 and released. The check for a positive count
    // keeps a release without a counted press from taking it below 0.
    if (m_buttons_down++ == 0) SetCapture(m_window);
  } else if (m_buttons_down > 0 && --m_buttons_down == 0) {
    ReleaseCapture();
  }
  m_events.push_back(PointerButtonEvent{.pos = point_from_lparam(lparam), .button = button, .pressed = pressed,
                                        .modifiers = modifiers()});
}

// Reports the four keys the switch knows and drops the others; typed characters come through
// text() instead.
void ShellWindow::key(WPARAM wparam, LPARAM lparam, bool pressed) {
  Key key;
  switch (wparam) {
    case VK_TAB: key = Key::tab; break;
    case VK_RETURN: key = Key::enter; break;
    case VK_SPACE: key = Key::space; break;
    case VK_ESCAPE: key = Key::escape; break;
    default: return;
  }
  // Bit 30: the key was already down, so this press is the keyboard's repeat.
  const bool repeat = pressed && (lparam & (LPARAM{1} << 30)) != 0;
  m_events.push_back(KeyEvent{.key = key, .pressed = pressed, .repeat = repeat, .modifiers = modifiers()});
}

// Receives one UTF-16 unit at a time and joins surrogate pairs before converting to UTF-8. U+1F600
// arrives as 0xD83D, which is held back, then 0xDE00, which completes it and yields one event. A
// low half without a held high half is dropped. Control characters such as Enter (0x0D) give no
// text.
void ShellWindow::text(wchar_t unit) {
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    m_high_surrogate = unit;
    return;
  }
  std::wstring units;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!m_high_surrogate) return;
    units = {m_high_surrogate, unit};
  } else if (unit >= 0x20 && unit != 0x7F) {
    units = {unit};
  }
  // Also forgets a high half that was followed by an ordinary character, so it cannot pair with a
  // later low half.
  m_high_surrogate = 0;
  if (!units.empty()) m_events.push_back(TextEvent{base::narrow(units)});
}

LRESULT ShellWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (m_listener) m_listener->before_message();
  switch (message) {
    case WM_CLOSE:
      // The loop ends and takes the window down after the app and the painter.
      m_close_requested = true;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint marks the inside as painted; without this pair Windows would keep sending
      // WM_PAINT. The drawing itself is left to the frame asked for below.
      BeginPaint(m_window, &paint);
      EndPaint(m_window, &paint);
      m_frame_wanted = true;
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the painter covers the whole inside
    case WM_SIZE: {
      m_minimized = wparam == SIZE_MINIMIZED;
      const auto width = static_cast<std::uint32_t>(LOWORD(lparam));
      const auto height = static_cast<std::uint32_t>(HIWORD(lparam));
      if (!m_minimized && width > 0 && height > 0) {
        // A resizable window remembers its latest size in points, so a change of scale keeps what
        // the user chose. Minimising does not get here and leaves the remembered size alone.
        if (!m_keep_inner_size) {
          m_inner_points = {static_cast<float>(width) / pixels_per_point(),
                            static_cast<float>(height) / pixels_per_point()};
        }
        // Called straight from the message because Windows runs its own message loop while a
        // border is dragged, and the shell's loop does not get control back until the drag ends.
        if (m_listener) m_listener->resized(width, height);
      }
      m_frame_wanted = true;
      return 0;
    }
    case WM_DPICHANGED:
      // The new DPI must be in place before the fit, which scales by it and triggers WM_SIZE,
      // whose handler divides by it.
      m_dpi = HIWORD(wparam) == 0 ? 96 : HIWORD(wparam);
      fit_to_inner_size(reinterpret_cast<const RECT*>(lparam));
      m_frame_wanted = true;
      return 0;
    case WM_SETCURSOR:
      // Over the border and caption the default procedure picks the cursor, such as the sizing
      // arrows.
      if (LOWORD(lparam) == HTCLIENT) {
        SetCursor(m_cursor);
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE:
      // A leave request is good for one WM_MOUSELEAVE, so it is made again on the first move after
      // each leave. If it fails, the next move tries again.
      if (!m_tracking_leave) {
        TRACKMOUSEEVENT track{.cbSize = sizeof(TRACKMOUSEEVENT), .dwFlags = TME_LEAVE, .hwndTrack = m_window,
                              .dwHoverTime = 0};
        m_tracking_leave = TrackMouseEvent(&track) != FALSE;
      }
      m_pointer_inside = true;
      m_events.push_back(PointerMovedEvent{point_from_lparam(lparam)});
      return 0;
    case WM_MOUSELEAVE:
      m_tracking_leave = false;
      m_pointer_inside = false;
      m_events.push_back(PointerGoneEvent{});
      return 0;
    case WM_LBUTTONDOWN: pointer_button(PointerButton::primary, true, lparam); return 0;
    case WM_LBUTTONUP: pointer_button(PointerButton::primary, false, lparam); return 0;
    case WM_RBUTTONDOWN: pointer_button(PointerButton::secondary, true, lparam); return 0;
    case WM_RBUTTONUP: pointer_button(PointerButton::secondary, false, lparam); return 0;
    case WM_MBUTTONDOWN: pointer_button(PointerButton::middle, true, lparam); return 0;
    case WM_MBUTTONUP: pointer_button(PointerButton::middle, false, lparam); return 0;
    case WM_CAPTURECHANGED:
      // Capture can be lost with buttons still down, and their releases may then never arrive
      // here. A count left above 0 would make the next press skip SetCapture.
      m_buttons_down = 0;
      break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // One wheel notch is 120 units, so 120 gives 1.0, and a finer wheel sending 30 gives 0.25.
      const float notches = static_cast<float>(GET_WHEEL_DELTA_WPARAM(wparam)) / WHEEL_DELTA;
      const Vec2 delta = message == WM_MOUSEWHEEL ? Vec2{0.0f, notches} : Vec2{notches, 0.0f};
      m_events.push_back(MouseWheelEvent{.delta = delta, .modifiers = modifiers()});
      return 0;
    }
    case WM_KEYDOWN: key(wparam, lparam, true); return 0;
    case WM_KEYUP: key(wparam, lparam, false); return 0;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      // Alt held: seen by the app, and still the system's (Alt+F4, the window menu).
      key(wparam, lparam, message == WM_SYSKEYDOWN);
      break;
    case WM_CHAR:
      text(static_cast<wchar_t>(wparam));
      return 0;
    case WM_SETFOCUS:
      m_focused = true;
      m_events.push_back(WindowFocusedEvent{true});
      return 0;
    case WM_KILLFOCUS:
      m_focused = false;
      m_events.push_back(WindowFocusedEvent{false});
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_window, message, wparam, lparam);
}

} // namespace gui
