/*
 * Checks the colour arithmetic behind the page's look and the builder that combines text, size,
 * font family and colour. Colours are expected in premultiplied form, so a white of some opacity
 * carries the same number in all four channels. The tables share no state and can be extended case
 * by case.
 */
#include "tavirel-setup/src/page_style.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace setup {
namespace {

TEST(WhiteAlpha, FractionsInUseAndTheEdges) {
  struct Case {
    float fraction;
    std::uint8_t alpha;
  };
  // 0.7f lies slightly below 0.7, yet 179 is expected: multiplied by 255 in float the product
  // rounds to exactly 178.5, and the half goes up. The same product in double stays below the half
  // and would give 178. NaN has its own case because an ordinary clamp lets it through.
  const Case cases[] = {
      {.fraction = 0.85f, .alpha = 217}, {.fraction = 0.7f, .alpha = 179}, {.fraction = 0.6f, .alpha = 153},
      {.fraction = 0.55f, .alpha = 140}, {.fraction = 0.35f, .alpha = 89},  {.fraction = 0.0f, .alpha = 0},
      {.fraction = 1.0f, .alpha = 255},  {.fraction = -0.5f, .alpha = 0},   {.fraction = 7.0f, .alpha = 255},
      {.fraction = 0.5f, .alpha = 128},  // 127.5: a half rounds away from zero
      {.fraction = std::numeric_limits<float>::quiet_NaN(), .alpha = 0},
      {.fraction = std::numeric_limits<float>::infinity(), .alpha = 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(white_alpha(c.fraction), (gui::Color32{c.alpha, c.alpha, c.alpha, c.alpha})) << c.fraction;
  }
}

TEST(Premultiplication, IntegerPartOfChannelTimesAlphaPlusAHalf) {
  struct Case {
    gui::Color32 unmultiplied;
    gui::Color32 premultiplied;
  };
  // The half is added before truncation: 12 * 180 / 255 is 8.47, plus 0.5 is 8.97, giving 8. At
  // alpha 1, 112 gives 0.94 and so 0, while 209 gives 1.32 and so 1.
  const Case cases[] = {
      {.unmultiplied = {12, 12, 12, 180}, .premultiplied = {8, 8, 8, 180}},  // the clear colour
      {.unmultiplied = {255, 255, 255, 140}, .premultiplied = {140, 140, 140, 140}},
      {.unmultiplied = {200, 100, 50, 0}, .premultiplied = {0, 0, 0, 0}},
      {.unmultiplied = {200, 100, 50, 255}, .premultiplied = {200, 100, 50, 255}},
      {.unmultiplied = {1, 3, 255, 128}, .premultiplied = {1, 2, 128, 128}},
      {.unmultiplied = {0, 112, 209, 1}, .premultiplied = {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const gui::Color32 u = c.unmultiplied;
    EXPECT_EQ(gui::Color32::from_rgba_unmultiplied(u.r, u.g, u.b, u.a), c.premultiplied)
        << int(u.r) << "," << int(u.g) << "," << int(u.b) << "," << int(u.a);
  }
}

TEST(StyledText, SizeColourAndFamily) {
  const gui::RichText bold = styled_text(std::string("Cài đặt"), 14.0f, true, colors::white);
  EXPECT_EQ(bold.text, "Cài đặt");
  EXPECT_EQ(bold.size, 14.0f);
  EXPECT_EQ(bold.family, gui::FontFamily::named("bold"));
  EXPECT_EQ(bold.color, colors::white);

  // A named string is passed here instead of a temporary, to check that the caller's copy is left
  // unchanged.
  const std::string borrowed = "Đang tải";
  const gui::RichText plain = styled_text(borrowed, 13.0f, false, white_alpha(0.6f));
  EXPECT_EQ(borrowed, "Đang tải");
  EXPECT_EQ(plain.text, borrowed);
  EXPECT_EQ(plain.family, gui::FontFamily::proportional());
  EXPECT_EQ(plain.color, (gui::Color32{153, 153, 153, 153}));
}

} // namespace
} // namespace setup
