// The setup page's colours and text styles. Colours are the toolkit's premultiplied sRGB bytes:
// opaque ones as (red, green, blue), translucent ones as white at an alpha.
#pragma once
#include "platform/gui/widgets.hpp"

#include <string>
#include <string_view>

namespace setup {

namespace colors {
inline constexpr gui::Color32 page = gui::Color32::from_rgb(21, 23, 30);
inline constexpr gui::Color32 card = gui::Color32::from_rgb(26, 28, 35);
inline constexpr gui::Color32 border = gui::Color32::from_rgb(53, 55, 61);
inline constexpr gui::Color32 white = gui::Color32::from_rgb(255, 255, 255);
inline constexpr gui::Color32 blue = gui::Color32::from_rgb(0, 112, 209);
inline constexpr gui::Color32 light_blue = gui::Color32::from_rgb(26, 134, 232);
inline constexpr gui::Color32 dark = card;
inline constexpr gui::Color32 dark_lighter = gui::Color32::from_rgb(36, 38, 46);
inline constexpr gui::Color32 track = gui::Color32::from_rgb(17, 18, 24);
inline constexpr gui::Color32 green = gui::Color32::from_rgb(108, 219, 0);
inline constexpr gui::Color32 check = page;
inline constexpr gui::Color32 red = gui::Color32::from_rgb(255, 107, 107);
}  // namespace colors

// Text sizes in points.
namespace text_size {
inline constexpr float title = 22.0f;
inline constexpr float subtitle = 13.0f;
inline constexpr float heading = 16.0f;
inline constexpr float status_line = 15.0f;
inline constexpr float body = 13.0f;
inline constexpr float small = 11.0f;
inline constexpr float button = 14.0f;
}  // namespace text_size

// The named family of the semibold face.
inline constexpr char bold_family_name[] = "bold";
[[nodiscard]] gui::FontFamily bold_family();

// White at round(clamp(fraction, 0, 1) * 255), premultiplied: (a, a, a, a).
[[nodiscard]] gui::Color32 white_alpha(float fraction);

// Text at a size and colour, in the family "bold" or the proportional family.
[[nodiscard]] gui::RichText styled_text(std::string&& text, float size, bool bold, gui::Color32 color);
[[nodiscard]] gui::RichText styled_text(const std::string& text, float size, bool bold, gui::Color32 color);

} // namespace setup
