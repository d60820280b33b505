/*
 * Turns the embedded font faces and the logo's PNG bytes into what the GUI takes. Both font
 * families put an embedded face in front of the same built-in fonts. The logo is decoded
 * separately for each use: the header texture gets premultiplied pixels, while the window icon
 * keeps them as decoded.
 */
#include "tavirel-setup/src/window_assets.hpp"

#include "tavirel-setup/src/embedded_assets.hpp"
#include "tavirel-setup/src/page_style.hpp"

namespace setup {

gui::FontDefinitions setup_font_definitions(gui::FontDefinitions defaults) {
  gui::FontDefinitions definitions = std::move(defaults);
  definitions.font_data.insert_or_assign(regular_font_name, gui::FontData::from_static(assets::regular_face()));
  definitions.font_data.insert_or_assign(semibold_font_name, gui::FontData::from_static(assets::semibold_face()));
  std::vector<std::string> builtin;
  // The built-in list is copied before the family is replaced below, because the bold family needs
  // it as well. Without such a family in the defaults each list holds just its embedded face.
  if (auto it = definitions.families.find(gui::FontFamily::proportional()); it != definitions.families.end())
    builtin = it->second;
  // Order is preference: a glyph missing from the first font is looked for in the next. Defaults
  // of A, B become regular, A, B here and semibold, A, B for bold.
  std::vector<std::string> proportional{regular_font_name};
  proportional.insert(proportional.end(), builtin.begin(), builtin.end());
  std::vector<std::string> bold{semibold_font_name};
  bold.insert(bold.end(), builtin.begin(), builtin.end());
  definitions.families.insert_or_assign(gui::FontFamily::proportional(), std::move(proportional));
  definitions.families.insert_or_assign(bold_family(), std::move(bold));
  return definitions;
}

gui::ColorImage premultiplied_image(const RgbaImage& image) {
  gui::ColorImage out;
  out.size = {image.width, image.height};
  out.source_size = {static_cast<float>(image.width), static_cast<float>(image.height)};
  out.pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
  // Four bytes make a pixel. Writing at + 3 < size avoids the wrap that size - 3 would have on an
  // empty image, and drops an incomplete last pixel: 10 bytes give two pixels.
  for (std::size_t at = 0; at + 3 < image.pixels.size(); at += 4) {
    out.pixels.push_back(gui::Color32::from_rgba_unmultiplied(image.pixels[at], image.pixels[at + 1],
                                                              image.pixels[at + 2], image.pixels[at + 3]));
  }
  return out;
}

std::optional<gui::TextureHandle> load_logo(gui::Context& ctx, std::span<const std::uint8_t> png) {
  auto decoded = decode_png(png);
  if (!decoded) return std::nullopt;
  // Clamping keeps linear filtering from mixing in pixels of the opposite edge at the logo's
  // border.
  const gui::TextureOptions options{.magnification = gui::TextureFilter::linear,
                                    .minification = gui::TextureFilter::linear,
                                    .wrap_mode = gui::TextureWrapMode::clamp_to_edge,
                                    .mipmap_mode = std::nullopt};
  return ctx.load_texture(logo_texture_name, premultiplied_image(*decoded), options);
}

std::optional<gui::IconData> window_icon(std::span<const std::uint8_t> png) {
  auto decoded = decode_png(png);
  if (!decoded) return std::nullopt;
  return gui::IconData{.width = decoded->width, .height = decoded->height, .rgba = std::move(decoded->pixels)};
}

} // namespace setup
