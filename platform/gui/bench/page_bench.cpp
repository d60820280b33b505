// Lays out and tessellates a page like the setup window's (panel, card frame, two texts of each
// size, checkbox, spinner, two buttons) 10,000 times once warm, and prints the time per frame
// and the heap allocations per frame. Figures only; nothing is judged here.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

#include "platform/gui/containers.hpp"
#include "platform/gui/widgets.hpp"

namespace {

// Constant-initialised, so it is already zero when static constructors such as those of the font
// family below start allocating.
std::atomic<std::size_t> allocations = 0;

}  // namespace

// Counts every allocation of the process; the frames' share is read around the timed loop.
void* operator new(std::size_t size) {
  // Relaxed order is enough because only the total matters; no other memory is published through
  // this counter.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // one byte. The default array form of new calls this one, so vector buffers and new[] alike are
  // counted.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Must stay paired with the malloc above: both the plain and the sized form hand the block to
// free, and the size is not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace gui;

// Returns the whole file as raw bytes; binary mode keeps the platform from translating line
// endings inside font data. An unreadable path ends the process with status 1, so callers need no
// error check.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name has to match the key main puts in the font families, since that entry ties it to the
// semibold face.
const FontFamily bold = FontFamily::named("bold");

// Sizes itself from its text: 36 is added to the width and the height is fixed at 38. A 60 by 18
// text gives a 96 by 38 button with the text starting 18 from the left and 10 from the top.
bool button(Ui& ui, const char* text, bool primary) {
  const GalleyPtr g = ui.ctx().layout_no_wrap(text, {14, bold}, Color32::white());
  // Space is claimed before painting because the response decides the fill colour and the cursor.
  auto [rect, response] = ui.allocate_exact_size({g->size.x + 36, 38}, Sense::click_and_focus());
  const Color32 fill = primary ? (response.hovered ? Color32::from_rgb(26, 134, 232) : Color32::from_rgb(0, 112, 209))
                               : (response.hovered ? Color32::from_rgb(36, 38, 46) : Color32::from_rgb(26, 28, 35));
  const Stroke stroke{1.0f, primary ? fill : Color32::from_rgb(53, 55, 61)};
  ui.painter().rect(rect, CornerRadius::same(8), fill, stroke);
  ui.painter().galley(rect.center() - g->size * 0.5f, g);
  if (response.hovered) ui.ctx().set_cursor_icon(CursorIcon::pointing_hand);
  return response.clicked;
}

// Builds the page anew on each call; the checkbox is given the caller's flag by reference, so its
// state outlives the frame.
void page(Context& ctx, TextureId logo, bool& desktop) {
  const Frame panel{.inner_margin = Margin::same(26), .fill = Color32::from_rgb(21, 23, 30)};
  CentralPanel{panel}.show(ctx, [&](Ui& ui) {
    ui.horizontal([&](Ui& row) {
      image(row, Image{.texture = logo, .size = {52, 52}});
      row.add_space(10);
      row.with_layout(Layout::top_down(Align::min), [&](Ui& column) {
        column.add_space(4);
        label(column, RichText("TavirelPS5").with_size(22).with_family(bold).with_color(Color32::white()));
        label(column, RichText("Cài đặt app chơi PS5 từ xa").with_size(13).with_color(Color32::from_white_alpha(140)));
      });
    });
    ui.add_space(20);
    const Frame card{.inner_margin = Margin::same(18), .corner_radius = CornerRadius::same(10),
                     .fill = Color32::from_rgb(26, 28, 35), .stroke = {1.0f, Color32::from_rgb(53, 55, 61)}};
    card.show(ui, [&](Ui& inside) {
      const float w = inside.available_width();
      // Minimum and maximum width are both set to w, so the card spans the available width however
      // short its texts are. With no width left, only the maximum is set.
      if (w > 0) inside.set_min_width(w);
      inside.set_max_width(w);
      inside.set_min_height(92);
      label(inside, RichText("Cài TavirelPS5 bản 1.4.2").with_size(16).with_family(bold).with_color(Color32::white()));
      label(inside, RichText("Đang tải TavirelPS5…").with_size(16).with_family(bold).with_color(Color32::white()));
      inside.horizontal([&](Ui& row) {
        spinner(row);
        label(row, RichText("Đang kiểm tra bản mới nhất…").with_size(15).with_color(Color32::from_white_alpha(217)));
      });
      label(inside, RichText("Đang hoàn tất…").with_size(15).with_color(Color32::from_white_alpha(217)));
      label(inside, RichText("Cần tải khoảng 120 MB").with_size(13).with_color(Color32::from_white_alpha(153)));
      checkbox(inside, desktop, RichText("Tạo biểu tượng ngoài Desktop").with_size(13).with_color(Color32::from_white_alpha(217)));
      label_truncated(inside, RichText("Cài vào C:\\Program Files\\TavirelPS5").with_size(11).with_color(Color32::from_white_alpha(89)));
      label(inside, RichText("3.5 MB / 120 MB · 2.4 MB/s").with_size(11).with_color(Color32::from_white_alpha(89)));
    });
    ui.with_layout(Layout::bottom_up(Align::max), [&](Ui& rest) {
      rest.horizontal([&](Ui& bar) {
        // Placed right to left, so the first button added is the rightmost. The click results are
        // dropped because only the drawing cost matters.
        bar.with_layout(Layout::right_to_left(Align::center), [&](Ui& strip) {
          button(strip, "Cài lại", true);
          button(strip, "Mở TavirelPS5", false);
        });
      });
    });
  });
}

}  // namespace

int main() {
  FontDefinitions fonts;
  fonts.font_data.emplace("regular", FontData::from_owned(read_file(TAVIREL_GUI_FONT_DIR "/BeVietnamPro_400Regular.ttf")));
  fonts.font_data.emplace("semibold", FontData::from_owned(read_file(TAVIREL_GUI_FONT_DIR "/BeVietnamPro_600SemiBold.ttf")));
  fonts.families[FontFamily::proportional()] = {"regular"};
  fonts.families[FontFamily::named("bold")] = {"semibold"};
  Context ctx(ContextOptions{std::move(fonts)});
  // Declared after the context, so it is destroyed first, and it stays alive for all the frames
  // that use its id.
  const TextureHandle logo = ctx.load_texture("logo", ColorImage::filled(256, 256, Color32::white()), {});

  bool desktop = true;
  FrameOutput out;
  // 540 by 330 points at 1.25 pixels per point is 675 by 412.5 pixels.
  RawInput input{.screen_rect = {{0, 0}, {540, 330}}, .pixels_per_point = 1.25f, .max_texture_side = 8192};
  auto run_frame = [&](double time) {
    input.time = time;
    ctx.begin_frame(std::move(input));
    page(ctx, logo.id(), desktop);
    ctx.end_frame(out);
  };
  // Warm-up times run from 0 to 99/60 = 1.65 s; the timed loop starts at 2.0, so time never steps
  // back.
  for (int i = 0; i < 100; ++i) run_frame(i / 60.0);

  constexpr int frames = 10'000;
  std::size_t vertices = 0, indices = 0;
  // Walks the last warm-up frame before the clock starts, so the counting is not timed. Primitives
  // that hold no mesh are skipped.
  for (const auto& p : out.primitives) {
    if (const auto* m = std::get_if<Mesh>(&p.primitive)) {
      vertices += m->vertices.size();
      indices += m->indices.size();
    }
  }
  // The counter is read outside the clocked span on both sides, and the difference leaves out font
  // loading and warm-up.
  const std::size_t allocations_before = allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) run_frame(2.0 + i / 60.0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::size_t allocated = allocations.load() - allocations_before;

  // A run of 2,500 ms over 10,000 frames gives 0.25 ms.
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count() / frames;
  std::printf("page frames: %d (%zu primitives, %zu vertices, %zu indices each)\n", frames,
              out.primitives.size(), vertices, indices);
  std::printf("time per frame: %.4f ms (layout and tessellation, %.2f pixels per point)\n", ms,
              static_cast<double>(out.pixels_per_point));
  // The cast keeps the fraction: 5,000 allocations over 10,000 frames print as 0.50, where integer
  // division would give 0.
  std::printf("allocations per frame once warm: %.2f\n", static_cast<double>(allocated) / frames);
  return 0;
}
