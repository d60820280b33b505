// Paints the setup window's typical frame (a page laid out by the GUI toolkit: texts in both faces,
// a card, a checkbox, a spinner, two buttons and the logo, with the font texture) 500 times on each
// back end, and prints per paint_frame the painter's own time (the call's time less the blocking
// time it reports), the blocking seconds it returns, the thread's CPU time, and the process's
// memory after warm-up and at the end. Figures only; nothing is judged here.
#include "gpu-painter/src/lib.hpp"
#include "gpu-painter/src/native_window.hpp"
#include "platform/gui/containers.hpp"
#include "platform/gui/widgets.hpp"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <new>

namespace {

// The heap bytes that C++ allocations hold right now, and how many allocations were made.
std::atomic<long long> live_bytes = 0;
// Only grows, since deletes leave it alone; the difference between two readings is the number of
// allocations made in between. Both counters are atomic because the replaced operators below can
// run on any thread of the process.
std::atomic<long long> allocation_count = 0;

}  // namespace

// Replaces the global allocator for the whole program, so the standard array and nothrow forms,
// which forward here by default, are counted too. Memory taken straight from malloc or from the
// system is not. A request of 0 bytes becomes 1, because malloc may answer 0 with null, which
// would then be taken for a failure.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  // Counts the size the heap reports for the block, not the size asked for. The delete below asks
  // the same question, so what is added for a block is exactly what is taken off again, with no
  // need to store a size.
  live_bytes += static_cast<long long>(_msize(p));
  ++allocation_count;
  return p;
}
// The size must be read before the block is freed. Null returns early, as deleting null is legal
// but there is no block to measure.
void operator delete(void* p) noexcept {
  if (!p) return;
  live_bytes -= static_cast<long long>(_msize(p));
  std::free(p);
}
// Ignores the size it is given and forwards, so that a sized delete subtracts the heap's figure
// and keeps live_bytes balanced.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace gpu_painter;

// Binary mode keeps the font bytes free of line-end translation. A file that cannot be opened ends
// the process with code 1, so callers have no error to handle.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name must match a key of fonts.families; main uses this same constant to map it to the
// "semibold" font data.
const gui::FontFamily bold = gui::FontFamily::named("bold");

// Lays the text out first because the button's width depends on it: 18 points of space on either
// side, at a fixed height of 38. Text 60 wide gives a 96 by 38 button, and centring the galley
// starts the text 18 points from the left edge.
void button(gui::Ui& ui, const char* text, gui::Color32 fill) {
  const gui::GalleyPtr galley = ui.ctx().layout_no_wrap(text, {14, bold}, gui::Color32::white());
  auto [rect, response] = ui.allocate_exact_size({galley->size.x + 36, 38}, gui::Sense::click_and_focus());
  ui.painter().rect(rect, gui::CornerRadius::same(8), fill, {1.0f, gui::Color32::from_rgb(53, 55, 61)});
  ui.painter().galley(rect.center() - galley->size * 0.5f, galley);
}

// Adds the same widgets on every call, with fixed texts and progress, so the frames built in main
// are comparable. The checkbox works on the caller's desktop flag.
void page(gui::Context& context, gui::TextureId logo, bool& desktop) {
  const gui::Frame panel{.inner_margin = gui::Margin::same(26), .fill = gui::Color32::from_rgb(21, 23, 30)};
  gui::CentralPanel{panel}.show(context, [&](gui::Ui& ui) {
    ui.horizontal([&](gui::Ui& row) {
      gui::image(row, gui::Image{.texture = logo, .size = {52, 52}});
      row.add_space(10);
      row.with_layout(gui::Layout::top_down(gui::Align::min), [&](gui::Ui& column) {
        gui::label(column, gui::RichText("TavirelPS5").with_size(22).with_family(bold).with_color(gui::Color32::white()));
        gui::label(column, gui::RichText("Cài đặt app chơi PS5 từ xa").with_size(13).with_color(gui::Color32::from_white_alpha(140)));
      });
    });
    ui.add_space(20);
    const gui::Frame card{.inner_margin = gui::Margin::same(18), .corner_radius = gui::CornerRadius::same(10),
                          .fill = gui::Color32::from_rgb(26, 28, 35), .stroke = {1.0f, gui::Color32::from_rgb(53, 55, 61)}};
    card.show(ui, [&](gui::Ui& inside) {
      // Asks for the full width before any content is added, so the card does not shrink to its
      // widest text.
      inside.set_min_width(inside.available_width());
      gui::label(inside, gui::RichText("Đang tải TavirelPS5…").with_size(16).with_family(bold).with_color(gui::Color32::white()));
      inside.horizontal([&](gui::Ui& row) {
        gui::spinner(row);
        gui::label(row, gui::RichText("Đã tải 35,2 MB / 120 MB · 2,4 MB/s").with_size(15).with_color(gui::Color32::from_white_alpha(217)));
      });
      gui::label(inside, gui::RichText("Cần tải khoảng 120 MB, bỏ qua 14 MB đã có").with_size(13).with_color(gui::Color32::from_white_alpha(153)));
      gui::checkbox(inside, desktop, gui::RichText("Tạo biểu tượng ngoài Desktop").with_size(13).with_color(gui::Color32::from_white_alpha(217)));
      gui::label(inside, gui::RichText("Bản này sửa lỗi mất tiếng khi đổi bộ điều khiển, giảm độ trễ hình ảnh trên mạng Wi-Fi yếu, "
                                       "thêm tuỳ chọn độ phân giải 1440p và làm nhanh bước kết nối lần đầu với máy PS5 trong cùng mạng.")
                           .with_size(11).with_color(gui::Color32::from_white_alpha(153)));
      gui::label(inside, gui::RichText("Sau khi cài xong, mở TavirelPS5 và đăng nhập tài khoản PlayStation Network để ghép đôi với máy; "
                                       "các bản cập nhật sau sẽ tự tải về và chỉ thay những tệp đã đổi.")
                           .with_size(11).with_color(gui::Color32::from_white_alpha(153)));
      // Reserves the full-width track, then paints two rectangles on it: the whole track, and a
      // fill over the left 30%. With a track 400 wide the fill is 120. A radius of 3 on a height
      // of 6 makes the ends half circles.
      const gui::Rect bar = inside.allocate_exact_size({inside.available_width(), 6}, gui::Sense::hover()).first;
      inside.painter().rect(bar, gui::CornerRadius::same(3), gui::Color32::from_rgb(53, 55, 61), {});
      inside.painter().rect(gui::Rect::from_min_size(bar.min, {bar.width() * 0.3f, bar.height()}), gui::CornerRadius::same(3),
                            gui::Color32::from_rgb(0, 112, 209), {});
      gui::label_truncated(inside, gui::RichText("Cài vào C:\\Program Files\\TavirelPS5").with_size(11).with_color(gui::Color32::from_white_alpha(89)));
    });
    // Built from the bottom up, so the buttons sit at the lower edge whatever height the card
    // took. The inner strip runs right to left, so the button added first is the rightmost.
    ui.with_layout(gui::Layout::bottom_up(gui::Align::max), [&](gui::Ui& rest) {
      rest.horizontal([&](gui::Ui& bar) {
        bar.with_layout(gui::Layout::right_to_left(gui::Align::center), [&](gui::Ui& strip) {
          button(strip, "Cài đặt", gui::Color32::from_rgb(0, 112, 209));
          button(strip, "Đóng", gui::Color32::from_rgb(26, 28, 35));
        });
      });
    });
  });
}

// heap_bytes covers only what goes through the operators above; the two system figures also take
// in memory that libraries and drivers obtain by other means. It is signed so that a fall between
// two readings can be printed.
struct Memory {
  long long heap_bytes = 0;   // live C++ allocations
  std::size_t working_set = 0;
  std::size_t pagefile = 0;   // committed private memory as the system counts it
};

Memory memory_now() {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return {live_bytes.load(), counters.WorkingSetSize, counters.PagefileUsage};
}

// Adds kernel and user time of the calling thread only, so work done on other threads does not
// show. The system counts in units of 100 ns: 25,000,000 ticks divided by 1e7 is 2.5 seconds.
// These counters advance in coarse steps, so the figure means something over many frames, not over
// one.
double thread_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
  // undefined.
  const auto ticks = [](FILETIME t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

// Runs once per back end. The second registration of the class fails because it already exists,
// and its result is not looked at: the window is then created from the first registration.
HWND make_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TavirelPainterBench";
  RegisterClassExW(&window_class);
  RECT rect{0, 0, 540, 330};
  // Grows the rectangle by the borders and title bar so that the client area is 540 by 330, the
  // screen size main lays the frame out for. Left and top become negative, hence the differences
  // used for width and height.
  AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"painter bench", WS_OVERLAPPEDWINDOW, 0, 0,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

// Handles whatever is queued for this thread's windows and returns without waiting, so the window
// stays responsive between paints.
void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// Each back end gets its own window and painter, so nothing uploaded for one is there for the next
// and the first frame has to be painted again. A failed attach skips this back end only; main goes
// on to the next.
void run(const char* name, gpu::Backends backend, const gui::FrameOutput& first, const gui::FrameOutput& later) {
  HWND window = make_window();
  pump();
  PainterConfig config = painter_config_defaults();
  config.gpu_setup.backends = backend;
  GpuPainter painter(gui::ContextHandle(std::make_shared<gui::RepaintSchedule>()), std::move(config),
                     {.transparent = false, .multisampling = 0, .depth_buffer = 0, .stencil_buffer = 0, .dithering = true});
  if (!painter.attach_window(gui::ViewportId::root(), native_window(window))) {
    std::printf("%s: no device\n", name);
    DestroyWindow(window);
    return;
  }
  // The same colour as the page's panel fill, scaled from 0..255 to 0..1.
  const std::array<float, 4> clear{21 / 255.0f, 23 / 255.0f, 30 / 255.0f, 1.0f};
  const auto paint = [&](const gui::FrameOutput& frame) {
    pump();
    return painter.paint_frame(gui::ViewportId::root(), frame.pixels_per_point, clear, frame.primitives,
                               frame.textures_delta, {});
  };
  // The order matters: the first frame carries the textures that the later meshes draw with.
  paint(first);
  paint(later);
  // A copy without texture changes, since those of the later frame have been applied by the paint
  // above. Repeating it measures drawing alone, not uploads.
  gui::FrameOutput unchanged = later;
  unchanged.textures_delta.clear();
  // Lets one-time allocations happen before the first memory and allocation readings are taken.
  for (int i = 0; i < 50; ++i) paint(unchanged);
  const Memory warm = memory_now();
  const long long allocations_before = allocation_count.load();

  constexpr int frames = 500;
  double call_seconds = 0, blocking_seconds = 0;
  // The CPU span encloses the whole loop, message handling included, whereas call_seconds covers
  // paint_frame alone.
  const double cpu_before = thread_cpu_seconds();
  for (int i = 0; i < frames; ++i) {
    pump();
    const auto start = std::chrono::steady_clock::now();
    const float blocked = painter.paint_frame(gui::ViewportId::root(), unchanged.pixels_per_point, clear,
                                              unchanged.primitives, unchanged.textures_delta, {});
    call_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    blocking_seconds += blocked;
  }
  const double cpu = thread_cpu_seconds() - cpu_before;
  const Memory end = memory_now();
  const long long allocations = allocation_count.load() - allocations_before;

  std::printf("%s (%s): %d frames\n", name, painter.device_state->adapter.info().name.c_str(), frames);
  // With 2.5 s in calls and 2.0 s of it reported as blocking, 500 frames give 1 ms each.
  std::printf("  painter time per paint_frame, blocking calls excluded: %.3f ms\n",
              (call_seconds - blocking_seconds) * 1000.0 / frames);
  std::printf("  blocking seconds it returns (acquire, submit, present):  %.3f ms\n", blocking_seconds * 1000.0 / frames);
  std::printf("  whole call: %.3f ms; thread CPU time: %.3f ms\n", call_seconds * 1000.0 / frames, cpu * 1000.0 / frames);
  // The cast makes both signed and size_t figures fit %lld. Division drops the remainder, so
  // growth under 1 KiB shows only in the signed byte difference printed beside it.
  const auto kib = [](auto bytes) { return static_cast<long long>(bytes) / 1024; };
  std::printf("  memory after warm-up -> after %d frames: heap %lld -> %lld KiB (%+lld bytes), working set %lld -> %lld KiB,"
              " committed %lld -> %lld KiB\n",
              frames, kib(warm.heap_bytes), kib(end.heap_bytes), end.heap_bytes - warm.heap_bytes, kib(warm.working_set),
              kib(end.working_set), kib(warm.pagefile), kib(end.pagefile));
  std::printf("  allocations per frame once warm: %.2f\n", static_cast<double>(allocations) / frames);
  DestroyWindow(window);
  pump();
}

}  // namespace

// The frames are laid out once, before any device exists, and both back ends paint the same data.
int main() {
  gui::FontDefinitions fonts;
  fonts.font_data.emplace("regular", gui::FontData::from_owned(read_file(TAVIREL_GUI_FONT_DIR "/BeVietnamPro_400Regular.ttf")));
  fonts.font_data.emplace("semibold", gui::FontData::from_owned(read_file(TAVIREL_GUI_FONT_DIR "/BeVietnamPro_600SemiBold.ttf")));
  fonts.families[gui::FontFamily::proportional()] = {"regular"};
  fonts.families[bold] = {"semibold"};
  gui::Context context(gui::ContextOptions{std::move(fonts)});
  const gui::TextureHandle logo =
      context.load_texture("logo", gui::ColorImage::filled(128, 128, gui::Color32::from_rgb(0, 112, 209)), {});

  bool desktop = true;
  // The side limit is a constant because no painter exists yet to ask. One pixel per point makes
  // the layout match the window's client area pixel for pixel.
  const auto frame = [&](double time) {
    context.begin_frame({.screen_rect = {{0, 0}, {540, 330}}, .pixels_per_point = 1.0f, .max_texture_side = 8192, .time = time});
    page(context, logo.id(), desktop);
    return context.end_frame();
  };
  const gui::FrameOutput first = frame(0.0);  // with the font texture and the logo
  const gui::FrameOutput later = frame(1.0);

  std::size_t vertices = 0, indices = 0;
  // Primitives that hold something other than a mesh count in the first figure only.
  for (const auto& primitive : later.primitives)
    if (const auto* mesh = std::get_if<gui::Mesh>(&primitive.primitive)) {
      vertices += mesh->vertices.size();
      indices += mesh->indices.size();
    }
  std::printf("frame: %zu primitives, %zu vertices, %zu indices; first frame sets %zu textures\n",
              later.primitives.size(), vertices, indices, first.textures_delta.set.size());
  // Memory is measured for the whole process, so compare warm-up with end inside one run rather
  // than one back end's totals with the other's.
  run("dx12", gpu::Backends::dx12, first, later);
  run("gl", gpu::Backends::gl, first, later);
  return 0;
}
