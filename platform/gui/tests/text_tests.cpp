// Fonts and text layout over the embedded faces: widths, kerning, rows, wrapping, ellipsis,
// fallback, Vietnamese letters, rasterising at the physical pixel size, the atlas's deltas.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gui/tests/test_fonts.hpp"
#include "platform/gui/text_layout.hpp"

namespace gui {
namespace {

// These tests lay text out with real faces and check the galley's rows, glyphs and sizes, then
// check the atlas that stores glyph coverage. The fixture loads the standard fonts before each
// test, and a test that needs another set replaces the definitions before laying anything out.
// Text passes through decoding, splitting into paragraphs, and either wrapping or eliding.
// Expected widths are mostly measured with the same fonts instead of written as constants, so they
// hold for the face in use. The atlas tests need no fonts and feed in coverage bytes directly.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { fonts.set_definitions(test::setup_fonts()); }

  // The infinite default width turns wrapping off, so a text without newlines gives one row. `ppp`
  // affects the bitmaps, while sizes and positions stay in points.
  Galley lay(std::string text, float size = 14.0f, float wrap = std::numeric_limits<float>::infinity(),
             bool elide = false, FontFamily family = FontFamily::proportional(), float ppp = 1.0f) {
    return layout_text(fonts, LayoutJob{.text = std::move(text),
                                        .format = {{size, std::move(family)}, Color32::white()},
                                        .wrap_width = wrap,
                                        .elide = elide},
                       ppp);
  }
  // The widest row's width, in which trailing spaces do not count; measuring a lone space gives 0.
  float width(std::string text, float size = 14.0f) { return lay(std::move(text), size).size.x; }
  // Includes the spaces that hang at a row's end, since they belong to that row's glyphs. Each
  // character beyond ASCII becomes one '#', so the result has one byte per glyph and compares with
  // plain literals.
  std::string row_text(const Galley& g, std::size_t row) {
    std::string out;
    const GalleyRow& r = g.rows.at(row);
    for (std::uint32_t i = r.first_glyph; i < r.first_glyph + r.glyph_count; ++i) {
      const char32_t c = g.glyphs[i].c;
      out += c < 0x80 ? static_cast<char>(c) : '#';
    }
    return out;
  }

  Fonts fonts;
};

TEST_F(TextTest, RowHeightFollowsTheFaceMetricsAndSize) {
  // Be Vietnam Pro: ascent 1000, descent -265, no line gap, 1000 units per em.
  const Galley g = lay("Hg", 20.0f);
  ASSERT_EQ(g.rows.size(), 1u);
  // Height is size * (1000 + 265) / 1000, so 20 gives 25.3 and 13 gives 16.445; the baseline lies
  // one ascent, here the full size, below the row's top.
  EXPECT_NEAR(g.size.y, 25.3f, 1e-3);
  EXPECT_NEAR(g.rows[0].baseline, 20.0f, 1e-3);
  // Splitting the text yields one empty paragraph even when there are no characters, and each
  // paragraph closes at least one row.
  EXPECT_NEAR(lay("", 13.0f).size.y, 16.445f, 1e-3) << "an empty text still has one row";
  EXPECT_EQ(lay("", 13.0f).size.x, 0.0f);
}

TEST_F(TextTest, WidthsGrowWithTextAndSize) {
  EXPECT_GT(width("Mở TavirelPS5"), width("Đóng"));
  // Holds only while advances scale linearly; rounding them to whole pixels would break the exact
  // doubling.
  EXPECT_NEAR(width("TavirelPS5", 28.0f), 2.0f * width("TavirelPS5", 14.0f), 1e-3);
  const float bold = lay("TavirelPS5", 14.0f, INFINITY, false, FontFamily::named("bold")).size.x;
  EXPECT_GT(bold, width("TavirelPS5")) << "the semibold face is wider";
  // An undefined family falls back to the proportional one.
  EXPECT_EQ(lay("TavirelPS5", 14.0f, INFINITY, false, FontFamily::named("nope")).size.x,
            width("TavirelPS5"));
}

TEST_F(TextTest, KerningTightensPairs) {
  const float apart = width("A") + width("V");
  // The kerning value is added to the pen before the second glyph is placed. The 0.1 margin keeps
  // float noise from passing as kerning.
  EXPECT_LT(width("AV"), apart - 0.1f) << "the faces kern A and V";
  EXPECT_NEAR(width("HH"), 2.0f * width("H"), 1e-3) << "no kerning between straight stems";
}

TEST_F(TextTest, WrapsAtSpacesWithinTheWidth) {
  const float two_words = width("Cần tải khoảng");
  // The half point of slack admits the two measured words but not "120". The space before it
  // hangs, so the row breaks after that space, and the space stays on the first row.
  const Galley g = lay("Cần tải khoảng 120 MB", 14.0f, two_words + 0.5f);
  ASSERT_EQ(g.rows.size(), 2u);
  EXPECT_EQ(row_text(g, 0), "C#n t#i kho#ng ");
  EXPECT_EQ(row_text(g, 1), "120 MB");
  EXPECT_NEAR(g.rows[0].width, two_words, 1e-3) << "the trailing space does not count";
  // Glyphs get pen positions along the whole paragraph first; closing a row subtracts its origin,
  // which brings its first glyph back to 0.
  EXPECT_EQ(g.glyphs[g.rows[1].first_glyph].x, 0.0f) << "each row starts at the left edge";
  EXPECT_NEAR(g.rows[1].top, g.rows[0].height, 1e-4);
  EXPECT_LE(g.size.x, two_words + 0.5f);
}

TEST_F(TextTest, WrapTable) {
  struct Case {
    const char* text;
    float width_in_m;  // wrap width as a multiple of the width of "m"
    std::vector<std::string> rows;
  };
  // In "m mmmmmm" at 3.5, the word begins on the first row until a letter no longer fits. The row
  // then ends after the space, the letters already placed move down with the word, and the fourth
  // letter would need 4 > 3.5, so the word splits into "mmm" and "mmm". The "\r\n\n" case drops
  // the carriage return and keeps the empty paragraph as a row without glyphs.
  const Case cases[] = {
      {"mm mm mm", 5.5f, {"mm mm ", "mm"}},
      {"mm mm mm", 100.0f, {"mm mm mm"}},
      {"mmmmmm", 2.5f, {"mm", "mm", "mm"}},       // a word too long breaks between letters
      {"m mmmmmm", 3.5f, {"m ", "mmm", "mmm"}},   // ... after moving to its own row
      {"mm\nmm", 100.0f, {"mm", "mm"}},           // explicit newlines
      {"mm\r\n\nmm", 100.0f, {"mm", "", "mm"}},
      {"mm    mm", 2.5f, {"mm    ", "mm"}},       // spaces hang past the edge
      {"mm\x01\x02 mm", 2.5f, {"mm\x01\x02 ", "mm"}},  // so do characters without room
  };
  const float m = width("m");
  for (const Case& c : cases) {
    // The small addition absorbs rounding in the summed advances, so a case does not hinge on the
    // last bit of a float.
    const Galley g = lay(c.text, 14.0f, c.width_in_m * m + 0.01f);
    ASSERT_EQ(g.rows.size(), c.rows.size()) << c.text;
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(row_text(g, i), c.rows[i]) << c.text;
  }
}

TEST_F(TextTest, EllipsisCutsOneRowToTheWidth) {
  const std::string path = "C:\\Program Files\\TavirelPS5\\a very long folder name\\and more";
  const float full = width(path, 11.0f);
  const Galley cut = lay(path, 11.0f, full / 2.0f, true);
  ASSERT_EQ(cut.rows.size(), 1u);
  EXPECT_TRUE(cut.elided);
  EXPECT_EQ(cut.glyphs.back().c, U'\u2026');
  EXPECT_LE(cut.size.x, full / 2.0f);
  // Glyphs are kept until the next one plus the ellipsis would pass the limit, so the unused space
  // is less than about one wide letter; two widths of "W" leave room for that.
  EXPECT_GT(cut.size.x, full / 2.0f - 2.0f * width("W", 11.0f)) << "it keeps as much as fits";
  // The job moves into the galley after layout, with its text uncut; only the glyph list is
  // shortened.
  EXPECT_EQ(cut.job.text, path) << "the whole text stays with the galley for the tooltip";

  const Galley whole = lay(path, 11.0f, full + 1.0f, true);
  EXPECT_FALSE(whole.elided);
  EXPECT_NEAR(whole.size.x, full, 1e-3);

  // At 1000 points "first" fits easily, so the cut comes from the second paragraph alone. The
  // ellipsis is added even though the first line is complete.
  const Galley lines = lay("first\nsecond", 11.0f, 1000.0f, true);
  EXPECT_TRUE(lines.elided) << "a second line is cut off too";
  EXPECT_EQ(lines.rows.size(), 1u);

  // No letter fits into zero width, yet the ellipsis is placed regardless, so an elided galley can
  // be wider than its limit.
  const Galley tiny = lay("abc", 11.0f, 0.0f, true);
  EXPECT_EQ(tiny.glyphs.size(), 1u) << "only the ellipsis is left";
}

TEST_F(TextTest, VietnameseLettersUseTheEmbeddedFaceWithTheirDiacritics) {
  const Galley plain = lay("a", 20.0f);
  const Galley marked = lay("ặ", 20.0f);  // a with breve and dot below, one precomposed letter
  // Layout makes one glyph per code point and composes nothing, so this count depends on the
  // letter being precomposed in the source text.
  ASSERT_EQ(marked.glyphs.size(), 1u);
  const GlyphInfo& a = plain.glyphs[0].info;
  const GlyphInfo& dotted = marked.glyphs[0].info;
  EXPECT_EQ(dotted.face, a.face) << "no fallback needed";
  EXPECT_NE(dotted.glyph, a.glyph);
  // Bitmap rows count downwards: a smaller `bitmap_y0` is higher up, and `bitmap_y0` plus the
  // height is the bottom edge.
  EXPECT_LT(dotted.bitmap_y0, a.bitmap_y0) << "the breve reaches above the a";
  EXPECT_GT(dotted.bitmap_y0 + dotted.atlas.height, a.bitmap_y0 + a.atlas.height)
      << "the dot reaches below it";
  for (const char* letters : {"Cài đặt app chơi PS5 từ xa", "Đã cài xong", "Thử lại", "Biểu tượng"}) {
    for (const GalleyGlyph& g : lay(letters).glyphs) {
      EXPECT_EQ(g.info.face, a.face) << letters;
      // A space has no ink and so no coverage to expect in the atlas.
      if (g.c != U' ') {
        EXPECT_GT(g.info.atlas.width, 0) << letters;
      }
    }
  }
}

TEST_F(TextTest, FallsBackPerCharacterAcrossTheFamily) {
  FontDefinitions d = test::setup_fonts();
  d.font_data.emplace("dejavu", test::dejavu_face());
  d.families[FontFamily::proportional()] = {"regular", "dejavu"};
  fonts.set_definitions(d);
  const Galley g = lay("a→Ω");  // the arrow and omega are not in Be Vietnam Pro
  ASSERT_EQ(g.glyphs.size(), 3u);
  // The letter "a" is in the first face, so its face index serves as the reference for telling
  // whether the other characters came from the fallback.
  const std::int32_t regular = g.glyphs[0].info.face;
  EXPECT_NE(g.glyphs[1].info.face, regular);
  EXPECT_EQ(g.glyphs[1].info.face, g.glyphs[2].info.face);
  EXPECT_GT(g.glyphs[1].advance, 0.0f);

  // Without the fallback the family's replacement glyph stands in, with room of its own.
  fonts.set_definitions(test::setup_fonts());
  const Galley missing = lay("a→");
  EXPECT_EQ(missing.glyphs[1].info.face, missing.glyphs[0].info.face);
  // Index 0 is the font format's own missing-glyph slot, so the replacement has to be a real
  // character of the face.
  EXPECT_NE(missing.glyphs[1].info.glyph, 0u);
  EXPECT_GT(missing.glyphs[1].advance, 0.0f);

  // No fonts at all: nothing to draw, but layout still works.
  fonts.set_definitions({});
  const Galley empty = lay("abc", 10.0f);
  EXPECT_EQ(empty.size.x, 0.0f);
  // With no face to supply metrics, the row height falls back to the font size itself.
  EXPECT_EQ(empty.size.y, 10.0f);
}

TEST_F(TextTest, InvalidFontBytesAreLeftOut) {
  FontDefinitions d = test::setup_fonts();
  d.font_data.emplace("broken", FontData::from_owned({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  d.font_data.emplace("empty", FontData::from_owned({}));
  // The unusable entries come first, so a positive width shows that they are skipped and the
  // lookup still reaches "regular".
  d.families[FontFamily::proportional()] = {"broken", "empty", "regular"};
  fonts.set_definitions(d);
  EXPECT_GT(width("abc"), 0.0f);
}

TEST_F(TextTest, GlyphsAreRasterisedAtThePhysicalPixelSize) {
  const float scales[] = {1.0f, 1.25f, 1.5f, 2.0f};
  const GlyphInfo base = lay("H", 20.0f, INFINITY, false, FontFamily::proportional(), 1.0f).glyphs[0].info;
  for (const float ppp : scales) {
    const Galley g = lay("H", 20.0f, INFINITY, false, FontFamily::proportional(), ppp);
    const GlyphInfo& h = g.glyphs[0].info;
    // Bitmap edges fall on whole pixels, so the size can be off by a pixel or so from exact
    // scaling; at 1.5 a 14 pixel bitmap would be expected near 21.
    EXPECT_NEAR(h.atlas.height, base.atlas.height * ppp, 1.5) << ppp;
    EXPECT_NEAR(h.atlas.width, base.atlas.width * ppp, 1.5) << ppp;
    EXPECT_NEAR(g.size.x, lay("H", 20.0f).size.x, 1e-4) << "layout in points does not change";
  }
}

TEST(FontAtlasTest, FirstWholeThenPatchedThenWholeAgainWhenGrown) {
  FontAtlas atlas(8192);
  // Taking a delta also clears the pending change, so the order of these calls matters. A delta
  // without a position replaces the whole texture.
  auto first = atlas.take_delta();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->pos);
  EXPECT_EQ(first->image.size, (std::array<std::size_t, 2>{512, 64}));
  EXPECT_EQ(first->image.pixels[0], Color32::white()) << "the white block at the top left";
  EXPECT_EQ(first->options, TextureOptions::linear());
  EXPECT_FALSE(atlas.take_delta()) << "nothing changed";

  // Coverage is one byte per pixel, 10 * 12 = 120 in all, and `add` refuses a buffer of any other
  // length.
  const std::vector<std::uint8_t> glyph(10 * 12, 200);
  const auto place = atlas.add(10, 12, glyph);
  ASSERT_TRUE(place);
  auto patch = atlas.take_delta();
  ASSERT_TRUE(patch);
  ASSERT_TRUE(patch->pos);
  EXPECT_EQ((*patch->pos)[0], 0u);
  EXPECT_EQ((*patch->pos)[1], place->y);
  // The patch covers the full width but only the rows touched, so it starts at x = 0 and
  // `place->x` indexes its first row directly.
  EXPECT_EQ(patch->image.size, (std::array<std::size_t, 2>{512, 12}));
  EXPECT_EQ(patch->image.pixels[place->x], Color32::from_white_alpha(200));

  // Fill the first 64 rows; the next glyph makes the atlas taller and sends it whole.
  const std::vector<std::uint8_t> big(500 * 30, 255);
  // Two glyphs 500 wide cannot stand side by side in 512, so they stack: 12 + 30 + 30 = 72 rows
  // exceed 64 and the height doubles to 128. One delta then covers both additions.
  ASSERT_TRUE(atlas.add(500, 30, big));
  ASSERT_TRUE(atlas.add(500, 30, big));
  auto grown = atlas.take_delta();
  ASSERT_TRUE(grown);
  EXPECT_FALSE(grown->pos);
  EXPECT_EQ(grown->image.size, (std::array<std::size_t, 2>{512, 128}));
  // The width stays 512 when the atlas grows, so the row-by-row index of an old pixel still finds
  // it.
  EXPECT_EQ(grown->image.pixels[place->y * 512 + place->x], Color32::from_white_alpha(200))
      << "glyphs keep their place";
}

TEST(FontAtlasTest, FullAtItsLargestSideRefusesMore) {
  // The limit of 64 applies to both sides here, so the atlas can neither grow taller for the 60
  // pixel glyph nor take one 70 wide.
  FontAtlas atlas(64);
  const std::vector<std::uint8_t> big(60 * 60, 1);
  EXPECT_FALSE(atlas.add(60, 60, big)) << "no room below the white block";
  const std::vector<std::uint8_t> wide(70 * 2, 1);
  EXPECT_FALSE(atlas.add(70, 2, wide)) << "wider than the atlas";
  EXPECT_FALSE(atlas.add(3, 3, std::vector<std::uint8_t>(5, 1))) << "size and coverage disagree";
}

} // namespace
} // namespace gui
