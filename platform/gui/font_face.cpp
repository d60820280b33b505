// The one file that compiles stb_truetype's implementation.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include "platform/gui/font_face.hpp"

namespace gui::detail {

// Checks the data and index, lets stb_truetype parse the tables, then caches the vertical metrics.
// The parsed info points into the given bytes, so they must outlive the face and its copies.
std::optional<FontFace> FontFace::open(std::span<const std::uint8_t> bytes, std::uint32_t index) {
  // The smallest sfnt header; shorter data cannot be read at all.
  if (bytes.size() < 12 || index > 0x7FFF) return std::nullopt;
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), static_cast<int>(index));
  // In a font collection the face starts at an offset, so its header needs the same length check
  // there.
  if (offset < 0 || static_cast<std::size_t>(offset) + 12 > bytes.size()) return std::nullopt;
  FontFace face;
  if (stbtt_InitFont(&face.m_info, bytes.data(), offset) == 0) return std::nullopt;
  const float scale = stbtt_ScaleForMappingEmToPixels(&face.m_info, 1.0f);
  // Written as a negation so that NaN is rejected as well as zero.
  if (!(scale > 0.0f)) return std::nullopt;
  // The scale for a one pixel em is the inverse of the units per em: 1/2048 gives 2048.
  face.m_units_per_em = 1.0f / scale;
  int ascent = 0, descent = 0, line_gap = 0;
  stbtt_GetFontVMetrics(&face.m_info, &ascent, &descent, &line_gap);
  face.m_ascent = static_cast<float>(ascent);
  face.m_descent = static_cast<float>(descent);
  face.m_line_gap = static_cast<float>(line_gap);
  return face;
}

std::uint32_t FontFace::glyph_index(char32_t c) const {
  // Beyond the last Unicode code point.
  if (c > 0x10FFFF) return 0;
  return static_cast<std::uint32_t>(stbtt_FindGlyphIndex(&m_info, static_cast<int>(c)));
}

float FontFace::advance(std::uint32_t glyph) const {
  int advance = 0, bearing = 0;
  stbtt_GetGlyphHMetrics(&m_info, static_cast<int>(glyph), &advance, &bearing);
  return static_cast<float>(advance);
}

float FontFace::kerning(std::uint32_t left, std::uint32_t right) const {
  return static_cast<float>(
      stbtt_GetGlyphKernAdvance(&m_info, static_cast<int>(left), static_cast<int>(right)));
}

// Glyph outlines are in font units, so 16 pixels per em with 2048 units scale by 0.0078125. Glyphs
// without visible pixels return the default bitmap, with zero size.
GlyphBitmap FontFace::rasterize(std::uint32_t glyph, float pixels_per_em) const {
  GlyphBitmap bitmap;
  const float scale = pixels_per_em / m_units_per_em;
  if (stbtt_IsGlyphEmpty(&m_info, static_cast<int>(glyph))) return bitmap;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&m_info, static_cast<int>(glyph), scale, scale, &x0, &y0, &x1, &y1);
  if (x1 <= x0 || y1 <= y0) return bitmap;
  bitmap.width = x1 - x0;
  bitmap.height = y1 - y0;
  bitmap.x0 = x0;
  bitmap.y0 = y0;
  bitmap.coverage.assign(static_cast<std::size_t>(bitmap.width) * bitmap.height, 0);
  // The stride equals the width, so rows are packed without gaps, as FontAtlas::add() expects.
  stbtt_MakeGlyphBitmap(&m_info, bitmap.coverage.data(), bitmap.width, bitmap.height, bitmap.width,
                        scale, scale, static_cast<int>(glyph));
  return bitmap;
}

} // namespace gui::detail
