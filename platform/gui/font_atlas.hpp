// The glyph atlas: one managed texture of white at each pixel's coverage (premultiplied), packed
// in shelves, with a white block at the top left for untextured shapes. It grows downwards
// when full (a whole-image delta) and otherwise reports what changed as one patch delta.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/gui/frame_types.hpp"

namespace gui {

// A rectangle of atlas pixels.
struct AtlasRect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

class FontAtlas {
 public:
  static constexpr std::size_t default_width = 512;
  static constexpr std::size_t initial_height = 64;

  // `max_side` is the largest texture side the painter accepts.
  explicit FontAtlas(std::size_t max_side = 8192);

  [[nodiscard]] std::array<std::size_t, 2> size() const { return m_image.size; }
  // The centre of the white block, in pixels: untextured shapes sample it.
  [[nodiscard]] Pos2 white_pixel_center() const { return {1.0f, 1.0f}; }
  // Copies a coverage bitmap in (with a pixel of padding around it) and returns where it
  // went, or none when the atlas is full at its largest size.
  [[nodiscard]] std::optional<AtlasRect> add(int width, int height,
                                             std::span<const std::uint8_t> coverage);
  // The change since the last call: the whole image after a growth (or the first time), a
  // patch of the changed rows otherwise, or none.
  [[nodiscard]] std::optional<ImageDelta> take_delta();
  [[nodiscard]] const ColorImage& image() const { return m_image; }

  static constexpr TextureOptions options() { return TextureOptions::linear(); }

 private:
  bool grow_to_fit(std::size_t bottom);

  ColorImage m_image;
  std::size_t m_max_side;
  std::size_t m_cursor_x = 0;
  std::size_t m_cursor_y = 0;
  std::size_t m_row_height = 0;
  bool m_whole_pending = true;
  std::optional<std::array<std::size_t, 2>> m_dirty_rows;  // first row, end row
};

} // namespace gui
