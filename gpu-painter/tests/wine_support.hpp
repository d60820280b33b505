// What the painter's Windows tests share: the back-end table, a test window, a painter attached
// to it, frames built by hand (solid rectangles and textured quads), the painter's own capture
// waited for, and the colours the CPU computes for premultiplied blending.
#pragma once
#include "gpu-painter/src/lib.hpp"
#include "gpu-painter/src/native_window.hpp"
#include "gpu-painter/src/renderer.hpp"
#include "platform/gpu/backend.hpp"
#include "platform/gpu/tests/support.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <memory>
#include <ostream>

namespace painter_test {

using namespace gpu_painter;

// The painter runs over the same back-end table as the GPU layer's own tests.
using gpu_test::backend_built;
using gpu_test::backend_cases;
using gpu_test::BackendCase;
using gpu_test::case_name;

// A top-level window of a given client size, placed off the visible screen so that tests on one
// display do not draw over each other.
class TestWindow {
public:
  explicit TestWindow(int width = 540, int height = 330, const wchar_t* title = L"painter test") {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TavirelPainterTestWindow";
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&window_class);
    RECT rect{0, 0, width, height};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    m_window = CreateWindowExW(0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW, -4000, -4000,
                               rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                               window_class.hInstance, nullptr);
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    pump();
  }
  ~TestWindow() { destroy(); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  [[nodiscard]] HWND handle() const { return m_window; }
  [[nodiscard]] NativeWindow native() const { return native_window(m_window); }
  [[nodiscard]] std::array<std::uint32_t, 2> client_size() const { return native().inner_size(); }

  void resize(int width, int height) {
    RECT rect{0, 0, width, height};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(m_window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int i = 0; i < 200 && client_size() != std::array<std::uint32_t, 2>{std::uint32_t(width), std::uint32_t(height)}; ++i) {
      pump();
      Sleep(10);
    }
  }
  void show(int command) {
    ShowWindow(m_window, command);
    for (int i = 0; i < 20; ++i) {
      pump();
      Sleep(10);
    }
  }
  void destroy() {
    if (m_window) DestroyWindow(m_window);
    m_window = nullptr;
    pump();
  }
  static void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

private:
  HWND m_window = nullptr;
};

// Why no adapter of the back end can draw here, or none when one can (or none is offered, which
// attaching then reports): the layer passes over adapters whose shader compiler refuses the
// translated shaders.
inline std::optional<std::string> backend_cannot_draw(gpu::Backends backend) {
  const auto adapters = gpu::create_instance({.backends = backend}).enumerate_adapters();
  std::optional<std::string> refusal;
  for (const auto& adapter : adapters) {
    const auto& why = gpu::detail::object_of<gpu::detail::AdapterBase>(adapter).shader_refusal;
    if (why.empty()) return std::nullopt;
    refusal = why;
  }
  return refusal;
}

inline PainterConfig config_for(const BackendCase& backend) {
  PainterConfig config = painter_config_defaults();
  config.gpu_setup = gpu_setup_defaults();
  config.gpu_setup.backends = backend.bit;
  return config;
}

// ---- Frames ------------------------------------------------------------------------------------

inline constexpr gui::TextureId white_texture{gui::TextureKind::managed, 0};
inline constexpr gui::Rect no_clip{{-10.0f, -10.0f}, {1e10f, 1e10f}};

// A 1x1 white texture, which solid rectangles sample.
inline gui::TexturesDelta white_texture_delta() {
  gui::TexturesDelta delta;
  delta.set.push_back({white_texture, {.image = gui::ColorImage::filled(1, 1, gui::Color32::white()),
                                       .options = gui::TextureOptions::nearest()}});
  return delta;
}

// Two triangles over `rect` (points), sampling `texture` from uv_min to uv_max.
inline gui::ClippedPrimitive quad(gui::Rect rect, gui::Color32 color, gui::Rect clip = no_clip,
                                  gui::TextureId texture = white_texture, gui::Pos2 uv_min = {0, 0},
                                  gui::Pos2 uv_max = {1, 1}) {
  gui::Mesh mesh;
  mesh.texture_id = texture;
  mesh.vertices = {{rect.min, uv_min, color},
                   {{rect.max.x, rect.min.y}, {uv_max.x, uv_min.y}, color},
                   {rect.max, uv_max, color},
                   {{rect.min.x, rect.max.y}, {uv_min.x, uv_max.y}, color}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
  return {.clip_rect = clip, .primitive = std::move(mesh)};
}

inline gui::UserData user_data(int value) { return {std::make_shared<const std::any>(value)}; }

// ---- Colours -----------------------------------------------------------------------------------

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
inline Rgba rgba(gui::Color32 c) { return {c.r, c.g, c.b, c.a}; }
inline bool close_to(const Rgba& a, const Rgba& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

inline Rgba pixel_at(const gui::ColorImage& image, std::size_t x, std::size_t y) {
  return rgba(image.pixels.at(y * image.width() + x));
}

// A clear colour as an 8-bit target stores it.
inline Rgba stored(std::array<float, 4> color) {
  const auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return {byte(color[0]), byte(color[1]), byte(color[2]), byte(color[3])};
}

// The pipeline's blend of a premultiplied source over the target: colour one and one minus
// source alpha; alpha one minus destination alpha and one.
inline Rgba blend_over(Rgba source, Rgba target) {
  const auto f = [](int v) { return v / 255.0; };
  const auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  const double sa = f(source.a), da = f(target.a);
  return {byte(f(source.r) + f(target.r) * (1 - sa)), byte(f(source.g) + f(target.g) * (1 - sa)),
          byte(f(source.b) + f(target.b) * (1 - sa)), byte(sa * (1 - da) + da)};
}

// ---- A painter on one back end, attached to one window -------------------------------------------

class PainterOnEachBackend : public ::testing::TestWithParam<BackendCase> {
protected:
  void SetUp() override {
    if (!backend_built(GetParam().type)) GTEST_SKIP() << GetParam().name << " is not part of this build";
    if (const auto why = backend_cannot_draw(GetParam().bit))
      GTEST_SKIP() << GetParam().name << " offers an adapter whose shader compiler cannot build the painter's shaders: "
                   << *why;
    window = std::make_unique<TestWindow>();
    make_painter(buffer_options());
  }
  void TearDown() override {
    painter.reset();
    window.reset();
  }

  virtual ShellBufferOptions buffer_options() const {
    return {.transparent = false, .multisampling = 0, .depth_buffer = 0, .stencil_buffer = 0, .dithering = false};
  }

  void make_painter(const ShellBufferOptions& options, PainterConfig config) {
    schedule = std::make_shared<gui::RepaintSchedule>();
    painter = std::make_unique<GpuPainter>(gui::ContextHandle(schedule), std::move(config), options);
    const auto attached = painter->attach_window(gui::ViewportId::root(), window->native());
    ASSERT_TRUE(attached.has_value()) << "attach failed: " << static_cast<int>(attached.error());
  }
  void make_painter(const ShellBufferOptions& options) { make_painter(options, config_for(GetParam())); }

  float paint(std::span<const gui::ClippedPrimitive> primitives, const gui::TexturesDelta& delta = {},
              std::vector<gui::UserData> requests = {}, float pixels_per_point = 1.0f,
              gui::ViewportId viewport = gui::ViewportId::root()) {
    return painter->paint_frame(viewport, pixels_per_point, clear_color, primitives, delta, std::move(requests));
  }

  // Runs the GPU layer's completed callbacks, then drains the painter's captures the way the shell
  // does at the start of a frame.
  std::vector<gui::ScreenshotEvent> screenshots() {
    if (painter->device_state) painter->device_state->device.poll(gpu::PollType::wait);
    std::vector<gui::Event> events;
    painter->take_screen_captures(events);
    std::vector<gui::ScreenshotEvent> shots;
    for (auto& event : events) shots.push_back(std::get<gui::ScreenshotEvent>(event));
    return shots;
  }

  // Paints the frame with one capture request and returns the captured image.
  gui::ColorImage capture(std::span<const gui::ClippedPrimitive> primitives, const gui::TexturesDelta& delta = {},
                          float pixels_per_point = 1.0f) {
    paint(primitives, delta, {user_data(0)}, pixels_per_point);
    auto shots = screenshots();
    EXPECT_EQ(shots.size(), 1u);
    if (shots.empty()) return {};
    return *shots.front().image;
  }

  std::array<float, 4> clear_color{0.2f, 0.4f, 0.6f, 1.0f};
  std::unique_ptr<TestWindow> window;
  std::shared_ptr<gui::RepaintSchedule> schedule;
  std::unique_ptr<GpuPainter> painter;
};

}  // namespace painter_test
