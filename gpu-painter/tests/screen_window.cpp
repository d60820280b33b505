// A 200 by 120 window painted by the painter on one back end (the argument: dx12 or gl), for
// screen_pixels.py to read off the X screen. Every frame asks for a capture, so what reaches the
// screen is the capture texture drawn onto the surface. The frame: red, green and blue quadrants,
// and in the fourth white at alpha 128 over the clear colour. Prints the client area in screen
// coordinates once frames are shown, then paints on until the window is closed or 30 s pass.
// It sits in the screen's top right corner, where no other test of the run puts a window.
#include "gpu-painter/src/lib.hpp"
#include "gpu-painter/src/native_window.hpp"
#include "platform/gpu/backend.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using namespace gpu_painter;

constexpr float width = 200, height = 120;

gui::ClippedPrimitive quad(gui::Rect rect, gui::Color32 color) {
  gui::Mesh mesh;
  mesh.texture_id = {gui::TextureKind::managed, 0};
  mesh.vertices = {{rect.min, {0, 0}, color}, {{rect.max.x, rect.min.y}, {0, 0}, color},
                   {rect.max, {0, 0}, color}, {{rect.min.x, rect.max.y}, {0, 0}, color}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return {.clip_rect = {{0, 0}, {width, height}}, .primitive = std::move(mesh)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const bool gl = std::strcmp(argv[1], "gl") == 0;
  const auto type = gl ? gpu::BackendType::gl : gpu::BackendType::dx12;
  for (const auto& registration : gpu::detail::registered_backends())
    if (registration.type == type && !registration.create) {
      std::printf("not built\n");
      return 0;
    }

  // The layer passes over adapters whose shader compiler refuses the translated shaders.
  const auto adapters = gpu::create_instance({.backends = gl ? gpu::Backends::gl : gpu::Backends::dx12}).enumerate_adapters();
  if (!adapters.empty()) {
    bool drawable = false;
    for (const auto& adapter : adapters)
      drawable = drawable || gpu::detail::object_of<gpu::detail::AdapterBase>(adapter).shader_refusal.empty();
    if (!drawable) {
      std::printf("cannot draw: %s\n", gpu::detail::object_of<gpu::detail::AdapterBase>(adapters.front()).shader_refusal.c_str());
      return 0;
    }
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TavirelPainterScreen";
  RegisterClassExW(&window_class);
  RECT frame{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, gl ? L"painter screen gl" : L"painter screen dx12",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 800, 10, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, window_class.hInstance, nullptr);

  PainterConfig config = painter_config_defaults();
  config.gpu_setup.backends = gl ? gpu::Backends::gl : gpu::Backends::dx12;
  GpuPainter painter(gui::ContextHandle(std::make_shared<gui::RepaintSchedule>()), std::move(config),
                     {.transparent = false, .multisampling = 0, .depth_buffer = 0, .stencil_buffer = 0, .dithering = false});
  if (!painter.attach_window(gui::ViewportId::root(), native_window(window))) {
    std::printf("no adapter\n");
    return 3;
  }

  const std::vector primitives{
      quad({{0, 0}, {width / 2, height / 2}}, gui::Color32::from_rgb(255, 0, 0)),
      quad({{width / 2, 0}, {width, height / 2}}, gui::Color32::from_rgb(0, 255, 0)),
      quad({{0, height / 2}, {width / 2, height}}, gui::Color32::from_rgb(0, 0, 255)),
      quad({{width / 2, height / 2}, {width, height}}, gui::Color32::from_white_alpha(128)),
  };
  gui::TexturesDelta white;
  white.set.push_back({{gui::TextureKind::managed, 0},
                       {.image = gui::ColorImage::filled(1, 1, gui::Color32::white()), .options = {}}});

  const auto started = std::chrono::steady_clock::now();
  std::size_t captured = 0;
  for (int frame_number = 0; std::chrono::steady_clock::now() - started < std::chrono::seconds(30); ++frame_number) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (!IsWindow(window)) break;
    painter.paint_frame(gui::ViewportId::root(), 1.0f, {0.2f, 0.4f, 0.6f, 1.0f}, primitives,
                        frame_number == 0 ? white : gui::TexturesDelta{}, {gui::UserData{}});
    std::vector<gui::Event> events;
    painter.take_screen_captures(events);
    captured += events.size();
    if (frame_number == 10) {
      POINT origin{0, 0};
      ClientToScreen(window, &origin);
      std::printf("client %ld %ld %d %d captures %zu\n", origin.x, origin.y, static_cast<int>(width),
                  static_cast<int>(height), captured);
      std::fflush(stdout);
    }
    Sleep(16);
  }
  return 0;
}
