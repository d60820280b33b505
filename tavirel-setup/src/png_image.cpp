// The program's one copy of stb_image's implementation.
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "tavirel-setup/src/png_image.hpp"

#include <climits>
#include <memory>

namespace setup {

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  // stb_image takes the length as an int, so a larger span has to be refused before the cast
  // below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("the image is too large"));
  int width = 0;
  int height = 0;
  int channels = 0;
  // Asking for 4 channels makes stb_image convert to RGBA, whatever count the file has; that
  // original count lands in channels and is not used. The unique_ptr returns the buffer to
  // stb_image on every way out, even if building the vector throws.
  const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4),
      &stbi_image_free);
  if (!pixels) return std::unexpected(std::string("the image cannot be decoded: ") + stbi_failure_reason());
  // Each factor is widened before multiplying, so the product is not computed in int. A 100 by 50
  // image gives 20,000 bytes.
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  return RgbaImage{.width = static_cast<std::uint32_t>(width),
                   .height = static_cast<std::uint32_t>(height),
                   .pixels = std::vector<std::uint8_t>(pixels.get(), pixels.get() + size)};
}

} // namespace setup
