// One TrueType face over stb_truetype: glyph lookup, metrics, kerning and coverage bitmaps.
// Internal to the toolkit's text code. The face reads the bytes it was made from and does not
// own them; its owner keeps them alive. The bytes are trusted (embedded faces, the system's own
// fonts): stb_truetype does not bound its reads by the data's length.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <stb/stb_truetype.h>

namespace gui::detail {

struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int x0 = 0;  // left edge relative to the pen position, in pixels
  int y0 = 0;  // top edge relative to the baseline (negative above it), in pixels
  std::vector<std::uint8_t> coverage;  // width * height, row by row from the top
};

class FontFace {
 public:
  // None when the bytes hold no face at `index`.
  static std::optional<FontFace> open(std::span<const std::uint8_t> bytes, std::uint32_t index);

  // 0 when the face has no glyph for the character.
  [[nodiscard]] std::uint32_t glyph_index(char32_t c) const;
  // Font units per em and the vertical metrics in font units (descent negative).
  [[nodiscard]] float units_per_em() const { return m_units_per_em; }
  [[nodiscard]] float ascent() const { return m_ascent; }
  [[nodiscard]] float descent() const { return m_descent; }
  [[nodiscard]] float line_gap() const { return m_line_gap; }
  [[nodiscard]] float advance(std::uint32_t glyph) const;  // font units
  [[nodiscard]] float kerning(std::uint32_t left, std::uint32_t right) const;  // font units
  // Coverage at `pixels_per_em`; an empty bitmap for a glyph without outline (a space).
  [[nodiscard]] GlyphBitmap rasterize(std::uint32_t glyph, float pixels_per_em) const;

 private:
  stbtt_fontinfo m_info{};
  float m_units_per_em = 1000.0f;
  float m_ascent = 0.0f;
  float m_descent = 0.0f;
  float m_line_gap = 0.0f;
};

} // namespace gui::detail
