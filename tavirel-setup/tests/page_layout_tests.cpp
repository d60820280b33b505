// The page as the toolkit lays it out for each state, read back from the frame's meshes.
#include "tavirel-setup/tests/support/page_harness.hpp"

#include "tavirel-setup/src/page_style.hpp"
#include "tavirel-setup/src/page_text.hpp"
#include "tavirel-setup/src/state_screens.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace setup {
namespace {

using testing::filled_rect;
using testing::PageHarness;
using testing::vertex_bounds;

constexpr std::uint64_t mib = 1048576;
// The panel's inner area: 26 points in from each edge of the 540 by 330 window.
constexpr gui::Rect inner_area{{26.0f, 26.0f}, {514.0f, 304.0f}};
// Where the button strip stands: below every card of these states.
constexpr gui::Rect strip_area{{0.0f, 262.0f}, {540.0f, 330.0f}};
// Together with strip_area this splits the window at 262, because the card and the secondary
// button share the border colour and are found by colour. A button's top is at 330 - 26 - 38 =
// 266, just inside the strip.
constexpr gui::Rect above_strip{{0.0f, 0.0f}, {540.0f, 262.0f}};
// Ends between the image's bottom at 78 and the card's top, at 98 or lower, so that no text of the
// card is taken for the title.
constexpr gui::Rect header_area{{0.0f, 0.0f}, {540.0f, 90.0f}};

struct NamedState {
  const char* name;
  SetupState state;
};

// The three Ready entries differ in installed and in the byte counts, the inputs that tell a new
// install, an update and a reinstall apart.
const NamedState every_state[] = {
    {"checking", state::Checking{}},
    {"ready new", state::Ready{.version = "1.4.0", .download_bytes = 3 * mib, .skipped_bytes = 0, .installed = false}},
    {"ready update", state::Ready{.version = "1.4.0", .download_bytes = 3 * mib, .skipped_bytes = 2 * mib,
                                  .installed = true}},
    {"ready reinstall", state::Ready{.version = "1.4.0", .download_bytes = 0, .skipped_bytes = 0, .installed = true}},
    {"downloading", state::Downloading{.done_bytes = mib, .total_bytes = 4 * mib, .bytes_per_sec = 2.0 * mib}},
    {"finishing", state::Finishing{}},
    {"done", state::Done{.version = "1.4.0"}},
    {"failed", state::Failed{.message = "Không lấy được bản mới nhất: connection refused"}},
};

// Measures with the font the buttons are expected to use, bold at 14 points, so the expected
// widths follow the loaded font instead of fixed numbers.
float button_text_width(gui::Context& ctx, const std::string& text) {
  return ctx.layout_no_wrap(text, gui::FontId{14.0f, gui::FontFamily::named("bold")}, colors::white)->size.x;
}

TEST(PageLayout, ThePanelFillsTheWindow) {
  PageHarness page;
  const auto out = page.run();
  EXPECT_EQ(filled_rect(out, colors::page, testing::window_rect), testing::window_rect);
}

TEST(PageLayout, TheFirstFrameShowsChecking) {
  PageHarness page;
  (void)page.run();
  // No state has been sent yet: this is what the page starts with.
  EXPECT_TRUE(std::holds_alternative<state::Checking>(page.app->state));
  EXPECT_TRUE(page.app->desktop_shortcut);
}

TEST(PageLayout, HeaderImageAt52By52InTheTopLeftCornerThenTheTitle) {
  PageHarness page;
  const auto out = page.run();
  const auto images = testing::image_meshes(out, page.ctx.font_texture());
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->texture_id, page.app->logo->id());
  // nothing() is the empty rectangle that a union starts from; each vertex then widens it as a
  // rectangle of zero size, which leaves the bounds of the image.
  gui::Rect image = gui::Rect::nothing();
  for (const gui::Vertex& v : images[0]->vertices) image = image.union_with({v.pos, v.pos});
  EXPECT_EQ(image, (gui::Rect{{26.0f, 26.0f}, {78.0f, 78.0f}}));

  // The title's glyphs begin after the image, the item spacing and a space of 10.
  const float title_left = 78.0f + page.ctx.style().spacing.item_spacing.x + 10.0f;
  const auto title = vertex_bounds(out, colors::white, header_area, page.ctx.font_texture());
  ASSERT_TRUE(title);
  EXPECT_GE(title->min.x, title_left);
  // Glyphs carry a small side bearing, so the left edge is checked within 2 points and not
  // exactly.
  EXPECT_LT(title->min.x, title_left + 2.0f);
  EXPECT_GT(title->min.y, 26.0f + 4.0f);
  const auto subtitle = vertex_bounds(out, white_alpha(0.55f), header_area, page.ctx.font_texture());
  ASSERT_TRUE(subtitle);
  EXPECT_GT(subtitle->min.y, title->max.y - 4.0f);
  EXPECT_LT(subtitle->max.y, 26.0f + 60.0f);
}

TEST(PageLayout, WithoutADecodableLogoTheTitleStartsAtTheInnerLeftEdge) {
  // Bytes no PNG decoder accepts, since a PNG must start with its fixed signature.
  const std::array<std::uint8_t, 8> not_png = {'n', 'o', 't', ' ', 'p', 'n', 'g', 0};
  PageHarness page(not_png);
  EXPECT_FALSE(page.app->logo);
  const auto out = page.run();
  EXPECT_TRUE(testing::image_meshes(out, page.ctx.font_texture()).empty());
  const auto title = vertex_bounds(out, colors::white, header_area, page.ctx.font_texture());
  ASSERT_TRUE(title);
  EXPECT_GE(title->min.x, 26.0f);
  EXPECT_LT(title->min.x, 28.0f);
}

TEST(PageLayout, TheCardSpansTheInnerWidthAndIsNeverLowerThanItsMinimum) {
  for (const NamedState& named : every_state) {
    SCOPED_TRACE(named.name);
    // A fresh page per state, so nothing the toolkit remembers from one state can affect the next.
    PageHarness page;
    const auto out = page.show(named.state);
    const auto card = filled_rect(out, colors::card, above_strip);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->min.x, inner_area.min.x);
    EXPECT_EQ(card->max.x, inner_area.max.x);
    EXPECT_EQ(card->width(), 488.0f);
    // A content height of 92 plus a margin of 18 above and below makes 128.
    EXPECT_GE(card->height(), 92.0f + 2 * 18.0f);
    // Below the header and the space of 20.
    EXPECT_GE(card->min.y, 78.0f + 20.0f);
    EXPECT_EQ(filled_rect(out, colors::border, above_strip), card) << "the card's stroke";
  }
}

TEST(PageLayout, ASmallStateGivesTheCardItsMinimumHeight) {
  // These two states have too little content to reach the minimum, so the height is exactly 128
  // and not merely at least that.
  for (const SetupState& state : {SetupState(state::Checking{}), SetupState(state::Finishing{})}) {
    PageHarness page;
    const auto out = page.show(state);
    const auto card = filled_rect(out, colors::card, above_strip);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->height(), 128.0f);
  }
}

TEST(PageLayout, TheSizeLinesOfReadyAreThereOnlyForSizesAboveZero) {
  struct Case {
    const char* name;
    state::Ready ready;
    int lines;
  };
  const Case cases[] = {
      {"both", {.version = "1", .download_bytes = mib, .skipped_bytes = mib, .installed = false}, 2},
      {"download only", {.version = "1", .download_bytes = mib, .skipped_bytes = 0, .installed = true}, 1},
      {"skipped only", {.version = "1", .download_bytes = 0, .skipped_bytes = mib, .installed = true}, 1},
      {"neither", {.version = "1", .download_bytes = 0, .skipped_bytes = 0, .installed = true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageHarness page;
    const auto out = page.show(c.ready);
    // Body text is white at alpha 153; a 13-point row is about 17 points high.
    const auto body = vertex_bounds(out, white_alpha(0.6f), above_strip, page.ctx.font_texture());
    // In Ready the body colour belongs to the size lines alone, so with both sizes at zero no
    // vertex may have it.
    if (c.lines == 0) {
      EXPECT_FALSE(body);
      continue;
    }
    ASSERT_TRUE(body);
    // 22 lies between one row of about 17 points and two rows of about 34, so the comparison tells
    // one line from two without exact font metrics.
    EXPECT_EQ(body->height() > 22.0f, c.lines == 2) << body->height();
    // The checkbox line and the install folder line follow in every case.
    EXPECT_TRUE(vertex_bounds(out, white_alpha(0.85f), above_strip, page.ctx.font_texture()));
    EXPECT_TRUE(vertex_bounds(out, white_alpha(0.35f), above_strip, page.ctx.font_texture()));
  }
}

TEST(PageLayout, ALongInstallFolderStaysOnOneLine) {
  PageHarness page;
  // 300 letters are far wider than the 452 points available and offer no space to break at, so the
  // text has to be cut.
  page.app->options.install_dir = std::filesystem::path(std::string(300, 'x'));
  const auto out = page.show(state::Ready{.version = "1", .download_bytes = mib});
  const auto line = vertex_bounds(out, white_alpha(0.35f), above_strip, page.ctx.font_texture());
  ASSERT_TRUE(line);
  EXPECT_LT(line->height(), 16.0f);
  // 514 - 18 = 496 is the card's inner right edge.
  EXPECT_LE(line->max.x, 514.0f - 18.0f);
}

TEST(PageLayout, ALongFailureWrapsInsideTheCardAndMakesItTaller) {
  std::string message;
  // Long enough to need more rows than the minimum height holds; the spaces give places to wrap.
  for (int i = 0; i < 12; ++i) message += "máy chủ không trả lời ";
  PageHarness page;
  const auto out = page.show(state::Failed{.message = message});
  const auto card = filled_rect(out, colors::card, above_strip);
  ASSERT_TRUE(card);
  EXPECT_GT(card->height(), 128.0f);
  const auto text = vertex_bounds(out, white_alpha(0.7f));
  ASSERT_TRUE(text);
  // Both edges count: wrapped text must keep the card's margin of 18 left and right, from 44 to
  // 496.
  EXPECT_GE(text->min.x, card->min.x + 18.0f);
  EXPECT_LE(text->max.x, card->max.x - 18.0f);
}

TEST(PageLayout, ButtonsStandInTheBottomRightCornerRightmostFirst) {
  for (const NamedState& named : every_state) {
    SCOPED_TRACE(named.name);
    PageHarness page;
    const auto out = page.show(named.state);
    // buttons_for supplies the expected buttons and their order, so this test checks where they
    // stand and not which ones a state has.
    const auto buttons = buttons_for(named.state);
    const auto primary = filled_rect(out, colors::blue, strip_area);
    const auto secondary = filled_rect(out, colors::dark, strip_area);
    if (buttons.empty()) {
      EXPECT_FALSE(primary);
      EXPECT_FALSE(secondary);
      continue;
    }
    // The first button is the primary one and stands rightmost, 26 points from the window's
    // right and bottom edges.
    ASSERT_TRUE(buttons[0].primary);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->max.x, 540.0f - 26.0f);
    EXPECT_EQ(primary->max.y, 330.0f - 26.0f);
    EXPECT_EQ(primary->height(), 38.0f);
    EXPECT_FLOAT_EQ(primary->width(), button_text_width(page.ctx, buttons[0].text) + 36.0f);
    if (buttons.size() == 1) {
      EXPECT_FALSE(secondary);
      continue;
    }
    ASSERT_TRUE(secondary);
    EXPECT_EQ(filled_rect(out, colors::border, strip_area), secondary) << "the secondary button's stroke";
    // Buttons run from right to left: the second one ends one item spacing before the first one's
    // left edge.
    EXPECT_FLOAT_EQ(secondary->max.x, primary->min.x - page.ctx.style().spacing.item_spacing.x);
    EXPECT_EQ(secondary->max.y, 330.0f - 26.0f);
    EXPECT_EQ(secondary->height(), 38.0f);
    EXPECT_FLOAT_EQ(secondary->width(), button_text_width(page.ctx, buttons[1].text) + 36.0f);
  }
}

TEST(PageLayout, AButtonIsAsWideAsItsText) {
  PageHarness page;
  (void)page.show(state::Done{.version = "1.4.0"});
  // Checked first because the comparison at the end means nothing unless the two texts differ in
  // width.
  EXPECT_LT(button_text_width(page.ctx, text::close_button), button_text_width(page.ctx, text::open_button));
  // Done stays the current state, so this second frame draws the same two buttons.
  const auto out = page.run();
  const auto open = filled_rect(out, colors::blue, strip_area);
  const auto close = filled_rect(out, colors::dark, strip_area);
  ASSERT_TRUE(open && close);
  EXPECT_LT(close->width(), open->width());
}

TEST(PageLayout, TheProgressBarSpansTheCardsInnerWidth) {
  PageHarness page;
  const auto out = page.show(state::Downloading{.done_bytes = mib, .total_bytes = 4 * mib, .bytes_per_sec = 0.0});
  // Fully rounded ends put the solid vertices a little less than half a point inside.
  constexpr float rounding = 0.05f;
  const auto track = filled_rect(out, colors::track);
  ASSERT_TRUE(track);
  // The track runs from 44 to 496, the 452 points between the card's margins.
  EXPECT_NEAR(track->min.x, 26.0f + 18.0f, rounding);
  EXPECT_NEAR(track->max.x, 514.0f - 18.0f, rounding);
  EXPECT_NEAR(track->height(), 8.0f, rounding);
  const auto filled = filled_rect(out, colors::blue);
  ASSERT_TRUE(filled);
  EXPECT_NEAR(filled->min.x, track->min.x, rounding);
  EXPECT_NEAR(filled->min.y, track->min.y, rounding);
  // 1 of 4 MiB is a quarter of the track: 452 / 4 = 113 points.
  EXPECT_NEAR(filled->width(), 452.0f / 4.0f, rounding);
  EXPECT_NEAR(filled->height(), 8.0f, rounding);
}

TEST(PageLayout, TheProgressBarIsFullForNothingToDownloadAndNeverLongerThanTheTrack) {
  // A total of zero counts as complete instead of being divided by, and 9 of 4 MiB is cut to the
  // full track. Both must match the track exactly.
  for (const auto& downloading : {state::Downloading{.done_bytes = 0, .total_bytes = 0},
                                  state::Downloading{.done_bytes = 9 * mib, .total_bytes = 4 * mib}}) {
    PageHarness page;
    const auto out = page.show(downloading);
    const auto track = filled_rect(out, colors::track);
    const auto filled = filled_rect(out, colors::blue);
    ASSERT_TRUE(track && filled);
    EXPECT_EQ(*filled, *track);
  }
}

TEST(PageLayout, AFillOfOnePointOrLessShowsOnlyTheTrack) {
  PageHarness page;
  // 452 points of track: 1/452 of the bytes is one point.
  const auto out = page.show(state::Downloading{.done_bytes = 1, .total_bytes = 452});
  EXPECT_TRUE(filled_rect(out, colors::track));
  // 452 * 1 / 452 = 1 point, the largest fill that is still left out.
  EXPECT_FALSE(filled_rect(out, colors::blue));
}

TEST(PageLayout, TheDoneIconIsAGreenDiscOf20Points) {
  PageHarness page;
  const auto out = page.show(state::Done{.version = "1.4.0"});
  const auto card = filled_rect(out, colors::card, above_strip);
  ASSERT_TRUE(card);
  // The disc's solid part and the green heading share the colour: the disc is the part left of
  // the heading, at the card's inner left edge.
  const gui::Rect icon_area{{card->min.x, card->min.y}, {card->min.x + 18.0f + 21.0f, card->max.y}};
  const auto disc = vertex_bounds(out, colors::green, icon_area);
  ASSERT_TRUE(disc);
  // The polygon of the disc stays within a fraction of a point of the circle.
  EXPECT_NEAR(disc->min.x, card->min.x + 18.0f + 0.5f, 0.05f);
  // The solid part of a 20-point disc ends half a point inside on each side, because of the soft
  // edge: 20 - 1 = 19.
  EXPECT_NEAR(disc->width(), 19.0f, 0.05f);
  EXPECT_NEAR(disc->height(), 19.0f, 0.05f);
  // The search area is the disc itself, so a check mark drawn elsewhere would not be found.
  EXPECT_TRUE(vertex_bounds(out, colors::check, *disc)) << "the check mark over the disc";
}

} // namespace
} // namespace setup
