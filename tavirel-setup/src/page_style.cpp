/*
 * Turns the style constants into toolkit values: a family by name, white at a given alpha, and
 * text carrying size, family and colour. Both styled_text overloads end in the one that takes over
 * its string.
 */
#include "tavirel-setup/src/page_style.hpp"

#include <algorithm>
#include <cmath>

namespace setup {

gui::FontFamily bold_family() { return gui::FontFamily::named(bold_family_name); }

gui::Color32 white_alpha(float fraction) {
  // NaN counts as nothing rather than reaching the conversion.
  const float clamped = fraction > 0.0f ? std::min(fraction, 1.0f) : 0.0f;
  // For example, 0.55 * 255 = 140.25 rounds to alpha 140. The outer clamp keeps the value within
  // the range of the byte cast.
  const float alpha = std::clamp(std::round(clamped * 255.0f), 0.0f, 255.0f);
  return gui::Color32::from_white_alpha(static_cast<std::uint8_t>(alpha));
}

gui::RichText styled_text(std::string&& text, float size, bool bold, gui::Color32 color) {
  gui::RichText rich(std::move(text));
  rich.size = size;
  rich.family = bold ? bold_family() : gui::FontFamily::proportional();
  rich.color = color;
  return rich;
}

gui::RichText styled_text(const std::string& text, float size, bool bold, gui::Color32 color) {
  // The temporary copy selects the rvalue overload, so this does not call itself and the caller's
  // string stays intact.
  return styled_text(std::string(text), size, bold, color);
}

} // namespace setup
