#include "platform/gui/text_layout.hpp"

#include <algorithm>

#include "platform/base/utf.hpp"

namespace gui {
namespace {

constexpr char32_t ellipsis = U'\u2026';

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u00A0' || c == U'\u3000'; }

// Spaces and characters that take no room may hang past a row's edge: they never start a new
// row and do not count in its width.
bool hangs(const GalleyGlyph& g) { return is_space(g.c) || g.advance <= 0.0f; }

// A decoded character with where it starts in the text.
struct Char {
  char32_t c;
  std::uint32_t byte;
};

std::vector<Char> decode(const std::string& text) {
  std::vector<Char> chars;
  chars.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const base::DecodedUtf8 d = base::decode_utf8_at(text, at);
    chars.push_back({d.code_point.value_or(U'\uFFFD'), static_cast<std::uint32_t>(at)});
    at += d.length;
  }
  return chars;
}

class RowBuilder {
 public:
  RowBuilder(Galley& galley, Fonts& fonts, std::size_t slot, float size, float ppp)
      : m_galley(galley), m_fonts(fonts), m_slot(slot), m_size(size), m_ppp(ppp),
        m_metrics(fonts.row_metrics(slot, size)) {}

  GalleyGlyph make(Char ch) {
    GalleyGlyph g;
    g.c = ch.c;
    g.byte = ch.byte;
    if (ch.c == U'\t') {
      g.info = m_fonts.glyph(m_slot, m_size, U' ', m_ppp);
      g.info.atlas = {};
      g.advance = g.info.advance * 4.0f;
    } else if (ch.c < 0x20 || ch.c == 0x7F) {
      g.advance = 0.0f;  // control characters take no room and draw nothing
    } else {
      g.info = m_fonts.glyph(m_slot, m_size, ch.c, m_ppp);
      g.advance = g.info.advance;
    }
    return g;
  }

  float kerning(const GalleyGlyph& left, const GalleyGlyph& right) const {
    return m_fonts.kerning(left.info, right.info, m_size);
  }

  // Closes a row over glyphs [first, end) of the galley, whose x values start at `origin`.
  void finish_row(std::size_t first, std::size_t end, float origin) {
    GalleyRow row;
    row.top = static_cast<float>(m_galley.rows.size()) * m_metrics.height;
    row.height = m_metrics.height;
    row.baseline = row.top + m_metrics.ascent;
    row.first_glyph = static_cast<std::uint32_t>(first);
    row.glyph_count = static_cast<std::uint32_t>(end - first);
    float width = 0.0f;
    for (std::size_t i = first; i < end; ++i) {
      GalleyGlyph& g = m_galley.glyphs[i];
      g.x -= origin;
      if (!hangs(g)) width = std::max(width, g.x + g.advance);
    }
    row.width = width;
    m_galley.rows.push_back(row);
  }

  [[nodiscard]] const RowMetrics& metrics() const { return m_metrics; }

 private:
  Galley& m_galley;
  Fonts& m_fonts;
  std::size_t m_slot;
  float m_size;
  float m_ppp;
  RowMetrics m_metrics;
};

// Lays out one paragraph (no newline inside) into wrapped rows. Glyph x values are pen
// positions from the paragraph's start until their row is finished.
void layout_paragraph(Galley& galley, RowBuilder& rows, std::span<const Char> chars,
                      float wrap_width) {
  std::size_t row_first = galley.glyphs.size();
  float row_origin = 0.0f;
  float pen = 0.0f;
  std::size_t break_at = 0;  // first glyph of a next row after the last space; 0: none yet
  for (const Char& ch : chars) {
    GalleyGlyph g = rows.make(ch);
    if (galley.glyphs.size() > row_first) pen += rows.kerning(galley.glyphs.back(), g);
    // Spaces may hang past the edge; anything else starts a new row when it does not fit.
    while (!hangs(g) && galley.glyphs.size() > row_first &&
           pen + g.advance - row_origin > wrap_width) {
      if (break_at > row_first) {
        const std::size_t next = break_at;
        rows.finish_row(row_first, next, row_origin);
        row_first = next;
        row_origin = next < galley.glyphs.size() ? galley.glyphs[next].x : pen;
        break_at = 0;
        continue;  // the rest of the word may still be too wide for the new row
      }
      // A word wider than the row breaks between characters.
      rows.finish_row(row_first, galley.glyphs.size(), row_origin);
      row_first = galley.glyphs.size();
      row_origin = pen;
      break_at = 0;
    }
    g.x = pen;
    pen += g.advance;
    galley.glyphs.push_back(g);
    if (is_space(g.c)) break_at = galley.glyphs.size();
  }
  rows.finish_row(row_first, galley.glyphs.size(), row_origin);
}

// One row; cut with an ellipsis when wider than `max_width`.
void layout_elided(Galley& galley, RowBuilder& rows, std::span<const Char> chars, bool more_text,
                   float max_width, std::uint32_t text_size) {
  float pen = 0.0f;
  for (const Char& ch : chars) {
    GalleyGlyph g = rows.make(ch);
    if (!galley.glyphs.empty()) pen += rows.kerning(galley.glyphs.back(), g);
    g.x = pen;
    pen += g.advance;
    galley.glyphs.push_back(g);
  }
  float width = 0.0f;
  for (const auto& g : galley.glyphs) {
    if (!hangs(g)) width = std::max(width, g.x + g.advance);
  }
  if (width > max_width || more_text) {
    GalleyGlyph dots = rows.make({ellipsis, text_size});
    std::size_t keep = 0;
    for (; keep < galley.glyphs.size(); ++keep) {
      const GalleyGlyph& g = galley.glyphs[keep];
      if (g.x + g.advance + dots.advance > max_width) break;
    }
    while (keep > 0 && is_space(galley.glyphs[keep - 1].c)) --keep;
    galley.glyphs.resize(keep);
    dots.x = keep > 0 ? galley.glyphs.back().x + galley.glyphs.back().advance : 0.0f;
    if (keep > 0) dots.x += rows.kerning(galley.glyphs.back(), dots);
    galley.glyphs.push_back(dots);
    galley.elided = true;
  }
  rows.finish_row(0, galley.glyphs.size(), 0.0f);
}

} // namespace

Galley layout_text(Fonts& fonts, LayoutJob job, float pixels_per_point) {
  Galley galley;
  galley.pixels_per_point = pixels_per_point;
  const std::vector<Char> chars = decode(job.text);
  const std::size_t slot = fonts.family_slot(job.format.font_id.family);
  RowBuilder rows(galley, fonts, slot, job.format.font_id.size, pixels_per_point);
  galley.glyphs.reserve(chars.size() + 1);

  // Paragraphs end at '\n'; a '\r' before it is dropped.
  std::vector<std::span<const Char>> paragraphs;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= chars.size(); ++i) {
    if (i == chars.size() || chars[i].c == U'\n') {
      std::size_t end = i;
      if (end > start && chars[end - 1].c == U'\r') --end;
      paragraphs.emplace_back(chars.data() + start, end - start);
      start = i + 1;
    }
  }
  if (job.elide) {
    layout_elided(galley, rows, paragraphs.front(), paragraphs.size() > 1, job.wrap_width,
                  static_cast<std::uint32_t>(job.text.size()));
  } else {
    for (const auto& paragraph : paragraphs) {
      layout_paragraph(galley, rows, paragraph, job.wrap_width);
    }
  }
  float width = 0.0f;
  for (const auto& row : galley.rows) width = std::max(width, row.width);
  galley.size = {width, static_cast<float>(galley.rows.size()) * rows.metrics().height};
  galley.job = std::move(job);
  return galley;
}

} // namespace gui
