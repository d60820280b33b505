// Text layout over arbitrary bytes (failure messages from servers and the system end up in
// labels): wrapped and cut layouts must keep their rows consistent and within the width.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/gui/text_layout.hpp"

namespace {

gui::Fonts& fonts() {
  // Built once, on the first call, and then kept for the whole process, so font files are read a
  // single time and glyphs cached by one input are still there for the next.
  static gui::Fonts loaded = [] {
    auto read = [](const char* path) {
      std::ifstream in(path, std::ios::binary);
      return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    gui::FontDefinitions d;
    d.font_data.emplace("regular", gui::FontData::from_owned(read(TAVIREL_GUI_FONT_DIR "/BeVietnamPro_400Regular.ttf")));
    d.font_data.emplace("dejavu", gui::FontData::from_owned(read(TAVIREL_GUI_DEJAVU_FONT)));
    d.families[gui::FontFamily::proportional()] = {"regular", "dejavu"};
    gui::Fonts f;
    f.set_definitions(d);
    return f;
  }();
  return loaded;
}

// Traps instead of using assert, so a broken rule stops the run even in builds that define NDEBUG.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

} // namespace

// The first three bytes choose the layout settings and the rest is the text, which may be empty
// and need not be valid UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Widths run from 0 to 508 points in steps of 2; 255 stands for no wrapping.
  const float wrap = data[0] == 255 ? INFINITY : static_cast<float>(data[0]) * 2.0f;
  const bool elide = data[1] & 1;
  // The low bit already chose eliding, so the upper seven bits give 6 to 37.75 points: a byte of
  // 33 elides at 10 points.
  const float font_size = 6.0f + static_cast<float>(data[1] >> 1) * 0.25f;
  const float ppp = 1.0f + static_cast<float>(data[2] % 5) * 0.25f;
  gui::LayoutJob job{.text = std::string(reinterpret_cast<const char*>(data + 3), size - 3),
                     .format = {{font_size, gui::FontFamily::proportional()}, gui::Color32::white()},
                     .wrap_width = wrap,
                     .elide = elide};
  const gui::Galley g = gui::layout_text(fonts(), job, ppp);

  check(!g.rows.empty());
  check(std::isfinite(g.size.x) && std::isfinite(g.size.y) && g.size.x >= 0.0f);
  std::size_t glyphs = 0;
  for (const gui::GalleyRow& row : g.rows) {
    // Rows must cover the glyph array in order without gap or overlap; the total is compared with
    // its size after the loop.
    check(row.first_glyph == glyphs);
    glyphs += row.glyph_count;
    check(row.width <= g.size.x);
    if (row.width > wrap + 1e-3f) {
      // Only a single character wider than the whole row may stand out.
      std::size_t visible = 0;
      for (std::uint32_t i = row.first_glyph; i < row.first_glyph + row.glyph_count; ++i) {
        const gui::GalleyGlyph& glyph = g.glyphs[i];
        const bool space = glyph.c == U' ' || glyph.c == U'\t' || glyph.c == U'\u00A0' || glyph.c == U'\u3000';
        if (!space && glyph.advance > 0.0f) ++visible;
      }
      // A count of zero fails too: blanks alone may not make a row too wide unless the text was
      // elided.
      check(visible == 1 || (elide && g.elided));
    }
  }
  check(glyphs == g.glyphs.size());
  if (elide) check(g.rows.size() == 1);
  for (const gui::GalleyGlyph& glyph : g.glyphs) check(glyph.byte <= job.text.size());
  return 0;
}
