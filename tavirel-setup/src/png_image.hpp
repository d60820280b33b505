// PNG files decoded to 8-bit RGBA pixels (not premultiplied), over stb_image with only its PNG
// decoder built in. Platform-free.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace setup {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, row by row from the top
};

// Any PNG colour type and depth comes out as 8-bit RGBA.
[[nodiscard]] std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes);

} // namespace setup
