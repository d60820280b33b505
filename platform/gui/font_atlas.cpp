/*
 * Packs glyph bitmaps left to right into shelves of one image and tracks which pixels a texture
 * copy still lacks. Adding a glyph may open a new shelf below and grow the image, which keeps its
 * width. Adding marks rows as changed, growing marks the whole image, and taking the delta clears
 * both marks, so each delta has to be applied in order.
 */
#include "platform/gui/font_atlas.hpp"

#include <algorithm>

namespace gui {
namespace {

constexpr std::size_t padding = 1;
// The white block is 3 by 3 so that its centre pixel samples pure white under linear filtering.
constexpr std::size_t white_block = 3;

} // namespace

// The side is raised to at least 64, which leaves room for the white block. Packing starts right
// of the block at x = 4, on a shelf 3 pixels high.
FontAtlas::FontAtlas(std::size_t max_side) : m_max_side(std::max<std::size_t>(max_side, 64)) {
  const std::size_t width = std::min(default_width, m_max_side);
  const std::size_t height = std::min(initial_height, m_max_side);
  m_image = ColorImage::filled(width, height, Color32::transparent());
  for (std::size_t y = 0; y < white_block; ++y) {
    for (std::size_t x = 0; x < white_block; ++x) m_image.pixels[y * width + x] = Color32::white();
  }
  m_cursor_x = white_block + padding;
  m_row_height = white_block;
}

bool FontAtlas::grow_to_fit(std::size_t bottom) {
  std::size_t height = m_image.height();
  // Doubles up to the limit: from 64, a bottom of 150 gives 128, then 256. With a limit of 200 it
  // stops at 200, and a bottom of 201 fails with the image untouched.
  while (height < bottom) {
    if (height >= m_max_side) return false;
    height = std::min(height * 2, m_max_side);
  }
  if (height == m_image.height()) return true;
  // Rows keep their place, so every glyph already packed keeps its pixel rectangle.
  m_image.pixels.resize(m_image.width() * height, Color32::transparent());
  m_image.size[1] = height;
  m_image.source_size[1] = static_cast<float>(height);
  // A patch cannot change a texture's size, so growth sends everything.
  m_whole_pending = true;
  return true;
}

std::optional<AtlasRect> FontAtlas::add(int width, int height,
                                        std::span<const std::uint8_t> coverage) {
  if (width < 0 || height < 0 ||
      coverage.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return std::nullopt;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t atlas_width = m_image.width();
  if (w + 2 * padding > atlas_width) return std::nullopt;
  // One pixel must stay free at the right. In a 512 wide atlas with the cursor at 500, a width of
  // 11 still fits, while 12 opens a new shelf.
  if (m_cursor_x + w + padding > atlas_width) {
    m_cursor_y += m_row_height + padding;
    m_cursor_x = padding;
    m_row_height = 0;
  }
  const std::size_t bottom = m_cursor_y + h + padding;
  // AtlasRect stores 16-bit positions, so the atlas is never filled beyond that range.
  if (bottom > 0xFFFF || !grow_to_fit(bottom)) return std::nullopt;
  const std::size_t x = m_cursor_x;
  const std::size_t y = m_cursor_y;
  for (std::size_t row = 0; row < h; ++row) {
    Color32* out = &m_image.pixels[(y + row) * atlas_width + x];
    const std::uint8_t* in = &coverage[row * w];
    for (std::size_t col = 0; col < w; ++col) out[col] = Color32::from_white_alpha(in[col]);
  }
  m_cursor_x += w + padding;
  m_row_height = std::max(m_row_height, h);
  if (h > 0) {
    auto& dirty = m_dirty_rows;
    // Changes merge into one span of rows: glyphs on rows 4 to 14 and 20 to 30 give 4 to 30.
    if (!dirty) dirty = std::array<std::size_t, 2>{y, y + h};
    (*dirty)[0] = std::min((*dirty)[0], y);
    (*dirty)[1] = std::max((*dirty)[1], y + h);
  }
  return AtlasRect{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                   static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
}

std::optional<ImageDelta> FontAtlas::take_delta() {
  if (m_whole_pending) {
    m_whole_pending = false;
    // The whole image already contains the changed rows.
    m_dirty_rows.reset();
    return ImageDelta{.image = m_image, .options = options(), .pos = std::nullopt};
  }
  if (!m_dirty_rows) return std::nullopt;
  const auto [first, end] = *m_dirty_rows;
  m_dirty_rows.reset();
  const std::size_t width = m_image.width();
  ColorImage patch;
  // The patch spans the full width so its rows are one contiguous copy. Rows 4 to 14 of a 512 wide
  // atlas are pixels 2048 up to 7168, placed at (0, 4).
  patch.size = {width, end - first};
  patch.source_size = {static_cast<float>(width), static_cast<float>(end - first)};
  patch.pixels.assign(m_image.pixels.begin() + static_cast<std::ptrdiff_t>(first * width),
                      m_image.pixels.begin() + static_cast<std::ptrdiff_t>(end * width));
  return ImageDelta{.image = std::move(patch), .options = options(),
                    .pos = std::array<std::size_t, 2>{0, first}};
}

} // namespace gui
