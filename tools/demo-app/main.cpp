// The demo app: a tiny window that stays open until it is closed, or until the time given with
// "--exit-after-ms N" has passed. While it runs, Windows keeps its executable from being deleted,
// which is what the uninstaller's in-use probe looks for.
#include "platform/base/command_line.hpp"

#include <windows.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr UINT_PTR exit_timer = 1;
constexpr int exit_bad_arguments = 2;

struct Arguments {
  std::optional<UINT> exit_after_ms;
};

std::optional<Arguments> read_arguments() {
  const auto words = base::split_command_line(GetCommandLineW());
  Arguments arguments;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] != L"--exit-after-ms" || i + 1 == words.size()) return std::nullopt;
    std::string digits;
    for (const wchar_t c : words[++i]) digits.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    UINT value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    arguments.exit_after_ms = value;
  }
  return arguments;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
  case WM_PAINT: {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, L"TavirelPS5 (demo) \x0111ang ch\x1EA1y.", -1, &area,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(window, &paint);
    return 0;
  }
  case WM_TIMER:
    if (wparam == exit_timer) DestroyWindow(window);
    return 0;
  case WM_DESTROY:
    PostQuitMessage(0);
    return 0;
  default:
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  const auto arguments = read_arguments();
  if (!arguments) return exit_bad_arguments;

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = L"TavirelPS5Demo";
  if (!RegisterClassW(&window_class)) return 1;

  // The window belongs to the message loop below: closing it ends the loop and the program.
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"TavirelPS5", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, 360, 140, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  if (arguments->exit_after_ms) SetTimer(window, exit_timer, *arguments->exit_after_ms, nullptr);
  ShowWindow(window, show);
  UpdateWindow(window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
