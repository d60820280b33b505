/*
 * Checks the path from embedded bytes to what the window uses: PNG data is decoded to RGBA, then
 * either premultiplied and uploaded as the logo texture or kept unmultiplied for the window icon,
 * while the embedded faces are merged into the GUI's font definitions. Two tiny images with known
 * pixels make each conversion checkable by hand, and the real assets are then checked for format
 * and size. The GUI tests need only a context or a font set, not a window.
 */
#include "tavirel-setup/src/window_assets.hpp"

#include "tavirel-setup/src/embedded_assets.hpp"
#include "tavirel-setup/src/png_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace setup {
namespace {

// 2 by 2, RGBA: opaque red, green at alpha 128, blue at alpha 0, (12, 12, 12) at alpha 180.
constexpr std::array<std::uint8_t, 79> rgba_png = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x16, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x08, 0x1b, 0x18, 0x40, 0x34, 0x0f, 0x0f, 0xcf,
    0x16, 0x00, 0x37, 0x01, 0x05, 0x55, 0xe5, 0x9f, 0xb5, 0x74, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
    0x42, 0x60, 0x82};

// 3 by 1, 8-bit grey: 0, 128, 255.
constexpr std::array<std::uint8_t, 69> grey_png = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3e, 0x8b, 0x4b, 0x68, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x68, 0xf8, 0x0f, 0x00, 0x02, 0x03, 0x01, 0x80, 0x24,
    0x61, 0xf5, 0x97, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Begins with a GIF signature, so it serves as the input that is an image file but not a PNG.
constexpr std::array<std::uint8_t, 16> gif_bytes = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0};

TEST(DecodePng, GivesRgbaPixelsRowByRow) {
  const auto image = decode_png(rgba_png);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  // The colours come out as stored, not multiplied by alpha: the last pixel keeps 12 beside alpha
  // 180, and the blue one keeps 255 although its alpha is 0.
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 12, 12, 12, 180}));

  const auto grey = decode_png(grey_png);
  ASSERT_TRUE(grey) << grey.error();
  // Grey input is widened to the same four channels: 128 becomes 128, 128, 128 with alpha 255.
  // Callers can therefore count on four bytes per pixel for this format too.
  EXPECT_EQ(grey->pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}));
}

TEST(DecodePng, RefusesWhatIsNotAWholePng) {
  EXPECT_FALSE(decode_png({}));
  EXPECT_FALSE(decode_png(gif_bytes));
  // Only the first 40 of the 79 bytes, so the data stops before the image is complete.
  EXPECT_FALSE(decode_png(std::span(rgba_png).first(40)));
  std::array<std::uint8_t, 79> corrupt = rgba_png;
  corrupt[45] ^= 0xff;  // inside the compressed pixels
  EXPECT_FALSE(decode_png(corrupt));
}

TEST(EmbeddedAssets, TheLogoIsA256By256RgbaPng) {
  const auto logo = decode_png(assets::logo_png());
  ASSERT_TRUE(logo) << logo.error();
  EXPECT_EQ(logo->width, 256u);
  EXPECT_EQ(logo->height, 256u);
  EXPECT_EQ(logo->pixels.size(), 256u * 256u * 4u);
  // The offset is 8 bytes of signature, 8 of chunk length and type, 8 of width and height, and 1
  // of bit depth. The file's own byte has to be read because decode_png gives four channels for
  // grey input as well.
  EXPECT_EQ(assets::logo_png()[25], 6);  // colour type: truecolour with alpha
}

TEST(EmbeddedAssets, TheFacesAreTrueTypeWithVietnameseLetters) {
  for (const auto face : {assets::regular_face(), assets::semibold_face()}) {
    // An assertion rather than an expectation, since the next line indexes the first four bytes.
    ASSERT_GT(face.size(), 100'000u);
    // 0, 1, 0, 0 is the version number that opens a font file with TrueType outlines.
    EXPECT_EQ((std::array{face[0], face[1], face[2], face[3]}), (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
  }
  gui::Fonts fonts;
  // Empty built-in definitions leave each family with just its embedded face, so a glyph found
  // below cannot have come from a fallback font.
  fonts.set_definitions(setup_font_definitions({}));
  for (const gui::FontFamily& family : {gui::FontFamily::proportional(), gui::FontFamily::named("bold")}) {
    for (char32_t c : U"ặđươẫ…") {
      // Ranging over a string literal also visits its terminating zero, which is no letter to look
      // up.
      if (c == 0) continue;
      EXPECT_GE(fonts.glyph(fonts.family_slot(family), 14.0f, c, 1.0f).face, 0) << static_cast<std::uint32_t>(c);
    }
  }
}

TEST(PremultipliedImage, EveryPixelByItsAlpha) {
  const gui::ColorImage image = premultiplied_image(*decode_png(rgba_png));
  EXPECT_EQ(image.size, (std::array<std::size_t, 2>{2, 2}));
  EXPECT_EQ(image.source_size, (std::array<float, 2>{2.0f, 2.0f}));
  // Each channel becomes channel * alpha / 255: green gives 255 * 128 / 255 = 128, and the last
  // pixel gives 12 * 180 / 255 = 8.47, stored as 8. Blue at alpha 0 becomes all zero.
  EXPECT_EQ(image.pixels, (std::vector<gui::Color32>{{255, 0, 0, 255}, {0, 128, 0, 128}, {0, 0, 0, 0}, {8, 8, 8, 180}}));
}

TEST(SetupFonts, RegularLeadsTheProportionalFamilyAndSemiboldTheBoldOne) {
  gui::FontDefinitions builtin;
  // The embedded faces merely fill in as font data here; the test is about the names and their
  // order.
  builtin.font_data.emplace("ui", gui::FontData::from_static(assets::regular_face()));
  builtin.font_data.emplace("ui-symbols", gui::FontData::from_static(assets::semibold_face()));
  builtin.families[gui::FontFamily::proportional()] = {"ui", "ui-symbols"};
  builtin.families[gui::FontFamily::monospace()] = {"ui-symbols"};

  const gui::FontDefinitions defs = setup_font_definitions(builtin);
  EXPECT_EQ(defs.families.at(gui::FontFamily::proportional()), (std::vector<std::string>{"regular", "ui", "ui-symbols"}));
  // The bold family did not exist in the input. It gets the built-in proportional list as its
  // fallback, behind the semibold face.
  EXPECT_EQ(defs.families.at(gui::FontFamily::named("bold")), (std::vector<std::string>{"semibold", "ui", "ui-symbols"}));
  EXPECT_EQ(defs.families.at(gui::FontFamily::monospace()), (std::vector<std::string>{"ui-symbols"}));
  EXPECT_EQ(defs.font_data.size(), 4u);
  for (const char* name : {"regular", "semibold"}) {
    const gui::FontData& data = defs.font_data.at(name);
    EXPECT_EQ(data.index, 0u);
    EXPECT_EQ(data.tweak, gui::FontTweak{});
  }
  // Comparing addresses, not contents, shows that the definitions refer to the embedded bytes
  // instead of holding a copy.
  EXPECT_EQ(defs.font_data.at("regular").bytes.data(), assets::regular_face().data());
  EXPECT_EQ(defs.font_data.at("semibold").bytes.data(), assets::semibold_face().data());

  const gui::FontDefinitions bare = setup_font_definitions({});
  EXPECT_EQ(bare.families.at(gui::FontFamily::proportional()), (std::vector<std::string>{"regular"}));
  EXPECT_EQ(bare.families.at(gui::FontFamily::named("bold")), (std::vector<std::string>{"semibold"}));
  // With no monospace family in the input, none is made up.
  EXPECT_FALSE(bare.families.contains(gui::FontFamily::monospace()));
}

TEST(LoadLogo, TheTextureLogoPremultipliedWithLinearClampedSampling) {
  gui::Context ctx;
  (void)ctx.texture_manager()->take_delta();  // the font atlas
  const auto logo = load_logo(ctx, rgba_png);
  ASSERT_TRUE(logo);
  const auto meta = ctx.texture_manager()->meta(logo->id());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "logo");
  EXPECT_EQ(meta->size, (std::array<std::size_t, 2>{2, 2}));
  EXPECT_EQ(meta->options, (gui::TextureOptions{.magnification = gui::TextureFilter::linear,
                                                .minification = gui::TextureFilter::linear,
                                                .wrap_mode = gui::TextureWrapMode::clamp_to_edge,
                                                .mipmap_mode = std::nullopt}));
  // The atlas upload was taken before the logo was loaded, so exactly one texture is left in this
  // delta.
  const gui::TexturesDelta delta = ctx.texture_manager()->take_delta();
  ASSERT_EQ(delta.set.size(), 1u);
  EXPECT_EQ(delta.set[0].first, logo->id());
  EXPECT_TRUE(delta.set[0].second.is_whole());
  EXPECT_EQ(delta.set[0].second.image.pixels[3], (gui::Color32{8, 8, 8, 180}));
}

TEST(LoadLogo, NothingForAnUndecodableLogo) {
  gui::Context ctx;
  // The count is compared before and after because a new context already holds a texture for its
  // fonts.
  const std::size_t before = ctx.texture_manager()->count();
  EXPECT_FALSE(load_logo(ctx, gif_bytes));
  EXPECT_EQ(ctx.texture_manager()->count(), before);
}

TEST(WindowIcon, TheDecodedPixelsUnmultiplied) {
  const auto icon = window_icon(rgba_png);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 2u);
  // Index 15 is the alpha of the fourth pixel (3 * 4 + 3) and index 12 its red. Red is still 12,
  // where the premultiplied texture has 8.
  EXPECT_EQ(icon->rgba[15], 180);
  EXPECT_EQ(icon->rgba[12], 12);
  EXPECT_FALSE(window_icon(gif_bytes));
  const auto logo_icon = window_icon(assets::logo_png());
  ASSERT_TRUE(logo_icon);
  EXPECT_EQ(logo_icon->width, 256u);
}

} // namespace
} // namespace setup
