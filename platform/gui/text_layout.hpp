// Text layout: one styled text (size, family, colour) laid out into rows of placed glyphs, either
// wrapped at a width (at spaces, or inside a word too long for a row) or kept on one row and cut
// with an ellipsis. The result, a galley, is immutable and shared; positions are in points from
// the galley's top left, and each glyph also knows its coverage in the font atlas.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/fonts.hpp"

namespace gui {

struct TextFormat {
  FontId font_id;
  std::optional<Color32> color;  // none: the painter's fallback colour
  friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

struct LayoutJob {
  std::string text;
  TextFormat format;
  float wrap_width = std::numeric_limits<float>::infinity();
  // Keep one row and cut it with "…" when it is wider than `wrap_width`.
  bool elide = false;
  friend bool operator==(const LayoutJob&, const LayoutJob&) = default;
};

struct GalleyGlyph {
  float x = 0.0f;           // pen position from the galley's left edge, points
  float advance = 0.0f;     // points
  std::uint32_t byte = 0;   // where its character starts in the text (the ellipsis: text size)
  char32_t c = 0;
  GlyphInfo info;
};

struct GalleyRow {
  float top = 0.0f;       // from the galley's top, points
  float height = 0.0f;
  float baseline = 0.0f;  // from the galley's top, points
  float width = 0.0f;     // without trailing white space
  std::uint32_t first_glyph = 0;
  std::uint32_t glyph_count = 0;
};

struct Galley {
  LayoutJob job;
  std::vector<GalleyGlyph> glyphs;
  std::vector<GalleyRow> rows;  // at least one, also for an empty text
  Vec2 size;                    // widest row by the sum of the row heights
  bool elided = false;          // the text was cut
  float pixels_per_point = 1.0f;

  [[nodiscard]] Rect rect() const { return Rect::from_min_size({}, size); }
};

using GalleyPtr = std::shared_ptr<const Galley>;

[[nodiscard]] Galley layout_text(Fonts& fonts, LayoutJob job, float pixels_per_point);

} // namespace gui
