// What the GPU layer's Windows tests share: the back-end table every drawing test runs over, a
// device per back end, test windows for surfaces, and texture read-back through the layer.
#pragma once
#include "platform/gpu/backend.hpp"
#include "platform/gpu/d3d12/objects.hpp"
#include "platform/gpu/gpu.hpp"
#include "platform/gpu/wgsl/painter_shaders.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace gpu_test {

struct BackendCase {
  const char* name;
  gpu::BackendType type;
  gpu::Backends bit;
};

inline constexpr BackendCase backend_cases[] = {
    {"dx12", gpu::BackendType::dx12, gpu::Backends::dx12},
    {"gl", gpu::BackendType::gl, gpu::Backends::gl},
};

inline std::string case_name(const ::testing::TestParamInfo<BackendCase>& info) { return info.param.name; }

// Whether this build has the back end at all; one that is built must offer an adapter here.
inline bool backend_built(gpu::BackendType type) {
  for (const auto& registration : gpu::detail::registered_backends())
    if (registration.type == type) return registration.create != nullptr;
  return false;
}

struct Gpu {
  gpu::Instance instance;
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
};

inline std::optional<Gpu> open_gpu(const BackendCase& backend, gpu::Limits limits = gpu::default_limits()) {
  Gpu gpu;
  gpu.instance = gpu::create_instance({.backends = backend.bit});
  const auto adapters = gpu.instance.enumerate_adapters();
  if (adapters.empty()) return std::nullopt;
  gpu.adapter = adapters.front();
  if (backend.type == gpu::BackendType::gl) limits = gpu::downlevel_webgl2_limits();
  limits.max_texture_dimension_2d = 8192;
  auto device = gpu.adapter.request_device({.label = "test device", .required_limits = limits});
  if (!device) {
    ADD_FAILURE() << device.error();
    return std::nullopt;
  }
  gpu.device = *device;
  gpu.queue = gpu.device.queue();
  return gpu;
}

// A fixture per back end: skips where the back end is not built, fails where it is built but
// cannot start.
class OnEachBackend : public ::testing::TestWithParam<BackendCase> {
protected:
  void SetUp() override {
    if (!backend_built(GetParam().type)) GTEST_SKIP() << GetParam().name << " is not part of this build";
    auto opened = open_gpu(GetParam());
    ASSERT_TRUE(opened.has_value()) << GetParam().name << " offers no adapter";
    gpu = std::move(*opened);
  }
  Gpu gpu;
};

// Why this back end cannot draw the painter's shaders on this machine, or none when it can. Wine
// 8's HLSL compiler (behind its d3dcompiler_47) takes only a small part of HLSL and refuses the
// translator's, so the Direct3D 12 drawing cases say so and skip instead of ending the run.
inline std::optional<std::string> drawing_refused(const Gpu& gpu) {
  if (gpu.adapter.info().backend != gpu::BackendType::dx12) return std::nullopt;
  for (const auto wgsl : {ui_wgsl, texture_copy_wgsl})
    if (auto why = gpu::d3d12::hlsl_refusal(gpu.device, wgsl)) return "the HLSL compiler here refuses the painter's shaders: " + *why;
  return std::nullopt;
}

// A plain top-level window that the tests draw into.
class TestWindow {
public:
  TestWindow(int width, int height, const wchar_t* title = L"gpu test") {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"TavirelGpuTestWindow";
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&window_class);
    RECT rect{0, 0, width, height};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    m_window = CreateWindowExW(0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW, 40, 40, rect.right - rect.left,
                               rect.bottom - rect.top, nullptr, nullptr, window_class.hInstance, nullptr);
    ShowWindow(m_window, SW_SHOWNORMAL);
    UpdateWindow(m_window);
    pump();
  }
  ~TestWindow() {
    if (m_window) DestroyWindow(m_window);
    pump();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  [[nodiscard]] HWND handle() const { return m_window; }
  [[nodiscard]] SIZE client_size() const {
    RECT rect{};
    GetClientRect(m_window, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
  }
  // Changes the client size and waits until the window reports it.
  void resize(int width, int height) {
    RECT rect{0, 0, width, height};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(m_window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top, SWP_NOMOVE | SWP_NOZORDER);
    for (int i = 0; i < 200 && (client_size().cx != width || client_size().cy != height); ++i) {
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

// Tightly packed texels of a whole 2-D texture (4 bytes each), read through a buffer with padded
// rows and map_async; the mapping is waited for with poll.
inline std::vector<std::uint8_t> read_texture(const Gpu& gpu, const gpu::Texture& texture) {
  const std::uint32_t width = texture.width(), height = texture.height();
  const std::uint32_t padded = gpu::padded_bytes_per_row(width, 4);
  const auto buffer = gpu.device.create_buffer(
      {.label = "read-back", .size = std::uint64_t{padded} * height, .usage = gpu::BufferUsage::map_read | gpu::BufferUsage::copy_dst});
  auto encoder = gpu.device.create_command_encoder({.label = "read-back"});
  encoder.copy_texture_to_buffer({.texture = texture}, {.layout = {.bytes_per_row = padded}, .buffer = buffer}, {width, height, 1});
  gpu.queue.submit(encoder.finish());
  std::optional<gpu::MapAsyncStatus> status;
  buffer.map_async(gpu::MapMode::read, 0, gpu::whole_size, [&](gpu::MapAsyncStatus s) { status = s; });
  for (int i = 0; i < 1000 && !status; ++i) gpu.device.poll(gpu::PollType::wait);
  EXPECT_EQ(status, gpu::MapAsyncStatus::success);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  if (status != gpu::MapAsyncStatus::success) return pixels;
  const auto bytes = buffer.get_const_mapped_range();
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(pixels.data() + std::size_t{row} * width * 4, bytes.data() + std::size_t{row} * padded, std::size_t{width} * 4);
  buffer.unmap();
  return pixels;
}

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
inline Rgba pixel_at(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const auto* p = pixels.data() + (std::size_t{y} * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
// Whether two colours differ by at most `tolerance` in every channel.
inline bool close_to(const Rgba& a, const Rgba& b, int tolerance = 1) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

}  // namespace gpu_test
