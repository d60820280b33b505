// The window's fonts and logo: the font definitions with the two embedded faces, and the logo
// PNG as the header's texture (premultiplied) and as the window icon. Platform-free.
#pragma once
#include "platform/gui/context.hpp"
#include "platform/gui/shell.hpp"
#include "tavirel-setup/src/png_image.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace setup {

inline constexpr char regular_font_name[] = "regular";
inline constexpr char semibold_font_name[] = "semibold";
inline constexpr char logo_texture_name[] = "logo";

// The defaults plus "regular" and "semibold"; the proportional family becomes "regular" then
// the default proportional fonts, the family "bold" "semibold" then the same fonts.
[[nodiscard]] gui::FontDefinitions setup_font_definitions(gui::FontDefinitions defaults);

// Each pixel premultiplied by its alpha; the source size is the size.
[[nodiscard]] gui::ColorImage premultiplied_image(const RgbaImage& image);

// The decoded PNG loaded as the texture "logo" (linear filtering, clamped, no mipmaps); none
// when it cannot be decoded.
[[nodiscard]] std::optional<gui::TextureHandle> load_logo(gui::Context& ctx, std::span<const std::uint8_t> png);

// The decoded PNG as a window icon; none when it cannot be decoded.
[[nodiscard]] std::optional<gui::IconData> window_icon(std::span<const std::uint8_t> png);

} // namespace setup
