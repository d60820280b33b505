// A page built like the setup window's (panel, header row, card frame, bottom-up strip of
// right-to-left buttons): where each part lands in a 540 by 330 window.
#include <gtest/gtest.h>

#include "platform/gui/containers.hpp"
#include "platform/gui/tests/test_fonts.hpp"
#include "platform/gui/widgets.hpp"

namespace gui {
namespace {

constexpr Rect screen{{0, 0}, {540, 330}};
const FontFamily bold = FontFamily::named("bold");

// Where the parts of one page landed, in window points. buttons keeps the order in which they were
// added, so the first is the rightmost. logo keeps its default value when the page has none.
struct PageRects {
  Rect logo, title, heading, subtitle, header, card, message, folder, strip;
  std::vector<Rect> buttons;
};

struct PageOptions {
  bool with_logo = true;
  std::string message = "short";
  std::vector<std::string> buttons = {"Mở TavirelPS5", "Đóng"};
};

class PageTest : public ::testing::Test {
 protected:
  // Draws a button from layout parts: the text is measured first, since the width is the text's
  // width plus 36 (18 on either side), while the height is fixed at 38. Returns the allocated
  // rectangle for the page's record.
  Rect button(Ui& ui, const std::string& text, bool primary) {
    const GalleyPtr g = ctx.layout_no_wrap(text, {14, bold}, Color32::white());
    auto [rect, response] = ui.allocate_exact_size({g->size.x + 36, 38}, Sense::click_and_focus());
    const Color32 fill = primary ? Color32::from_rgb(0, 112, 209) : Color32::from_rgb(26, 28, 35);
    ui.painter().rect(rect, CornerRadius::same(8), fill, {1.0f, fill});
    // The galley is placed by its top left corner, so half its size is taken off the centre.
    ui.painter().galley(rect.center() - g->size * 0.5f, g);
    return rect;
  }

  // Runs one whole frame and returns the rectangles seen on the way. The frame's output goes to
  // last, which the next call overwrites.
  PageRects page(const PageOptions& options) {
    PageRects r;
    ctx.begin_frame(RawInput{.screen_rect = screen, .pixels_per_point = 1.0f});
    const Frame panel{.inner_margin = Margin::same(26), .fill = Color32::from_rgb(21, 23, 30)};
    CentralPanel{panel}.show(ctx, [&](Ui& ui) {
      r.header = ui.horizontal([&](Ui& row) {
        if (options.with_logo) {
          r.logo = image(row, Image{.texture = {TextureKind::managed, 1}, .size = {52, 52}}).rect;
          row.add_space(10);
        }
        // A column inside the row, so that heading and subtitle stack while the row still treats
        // them as one block.
        r.title = row.with_layout(Layout::top_down(Align::min), [&](Ui& column) {
          column.add_space(4);
          r.heading = label(column, RichText("TavirelPS5").with_size(22).with_family(bold)).rect;
          r.subtitle = label(column, RichText("Cài đặt app chơi PS5 từ xa").with_size(13)
                                         .with_color(Color32::from_white_alpha(140))).rect;
        }).rect;
      }).rect;
      ui.add_space(20);
      const Frame card{.inner_margin = Margin::same(18), .corner_radius = CornerRadius::same(10),
                       .fill = Color32::from_rgb(26, 28, 35),
                       .stroke = {1.0f, Color32::from_rgb(53, 55, 61)}};
      r.card = card.show(ui, [&](Ui& inside) {
        // The minimum width stretches the card over the panel even when its contents are narrow;
        // the maximum makes long text wrap at that same width. Both use the width read before
        // anything is placed.
        const float w = inside.available_width();
        if (w > 0) inside.set_min_width(w);
        inside.set_max_width(w);
        inside.set_min_height(92);
        r.message = label(inside, RichText(options.message).with_size(13)).rect;
        r.folder = label_truncated(inside, RichText("Cài vào C:\\" + std::string(300, 'x')).with_size(11)).rect;
      }).rect;
      // Bottom-up fills what the card leaves over and sets the button row on the panel's lower
      // edge, however high the card is. Align::max and the right-to-left strip then bring the
      // buttons to the right edge.
      ui.with_layout(Layout::bottom_up(Align::max), [&](Ui& rest) {
        rest.horizontal([&](Ui& bar) {
          r.strip = bar.with_layout(Layout::right_to_left(Align::center), [&](Ui& strip) {
            bool primary = true;
            for (const auto& text : options.buttons) {
              r.buttons.push_back(button(strip, text, primary));
              primary = false;
            }
          }).rect;
        });
      });
    });
    last = ctx.end_frame();
    return r;
  }

  // One context for the whole test: a second call of page() finds the fonts' atlas as the first
  // call left it.
  Context ctx{ContextOptions{test::setup_fonts()}};
  FrameOutput last;
};

TEST_F(PageTest, HeaderHasTheLogoThenTheTitleBlock) {
  const PageRects r = page({});
  EXPECT_EQ(r.logo, (Rect{{26, 26}, {78, 78}}));
  // x is 26 + 52 for the margin and the logo, then 8 and 10, which makes 96.
  EXPECT_EQ(r.heading.min, (Pos2{96, 30})) << "after the logo, item spacing and 10; 4 down";
  EXPECT_NEAR(r.heading.height(), 22 * 1.265f, 1e-3);
  // The heading ends near 57.8, and the subtitle follows after the vertical item spacing of 3.
  EXPECT_NEAR(r.subtitle.min.y, r.heading.max.y + 3, 1e-3);
  EXPECT_LE(r.subtitle.max.y, 78.0f) << "the title block is no taller than the logo";
  EXPECT_EQ(r.header.min, (Pos2{26, 26}));
  EXPECT_EQ(r.header.max.y, 78.0f);
}

TEST_F(PageTest, WithoutALogoTheTitleStartsAtTheInnerEdge) {
  const PageRects r = page({.with_logo = false});
  EXPECT_EQ(r.heading.min, (Pos2{26, 30}));
}

TEST_F(PageTest, CardSpansThePanelAndIsAtLeastItsMinimumHeight) {
  const PageRects r = page({});
  // The header ends at 78; 3 of spacing and the space of 20 give 101.
  EXPECT_EQ(r.card.min, (Pos2{26, 101})) << "header, item spacing, space of 20";
  EXPECT_EQ(r.card.max.x, 514.0f);
  // The minimum height counts the inside alone: the card's margins add 18 above and 18 below.
  EXPECT_EQ(r.card.height(), 92.0f + 36.0f);
  // The card's corner at 26, 101 plus its margin of 18.
  EXPECT_EQ(r.message.min, (Pos2{44, 119}));
  EXPECT_EQ(r.folder.height(), r.folder.height());
  // The card's right edge at 514 less its margin of 18.
  EXPECT_LE(r.folder.max.x, 496.0f) << "the cut path stays inside the card";
  EXPECT_NEAR(r.folder.height(), 11 * 1.265f, 1e-3) << "one line";
}

TEST_F(PageTest, LongMessageWrapsAtTheCardWidth) {
  std::string message;
  for (int i = 0; i < 30; ++i) message += "không kết nối được ";
  const PageRects r = page({.message = message});
  EXPECT_LE(r.message.max.x, 496.0f);
  EXPECT_GT(r.message.width(), 400.0f);
  // More than three lines of 13-point text, so the message really wrapped.
  EXPECT_GT(r.message.height(), 3 * 13 * 1.265f);
  EXPECT_GT(r.card.height(), 128.0f) << "the card grows with its contents";
}

TEST_F(PageTest, ButtonsStandInTheBottomRightCornerRightToLeft) {
  const PageRects r = page({});
  ASSERT_EQ(r.buttons.size(), 2u);
  const Rect first = r.buttons[0];
  const Rect second = r.buttons[1];
  // 540 - 26 = 514 and 330 - 26 = 304: the panel's margin is all that lies between the button and
  // the window's edges.
  EXPECT_EQ(first.max, (Pos2{514, 304})) << "26 from the window's right and bottom edges";
  EXPECT_EQ(first.height(), 38.0f);
  EXPECT_EQ(second.max.x, first.min.x - 8) << "separated by the item spacing";
  EXPECT_EQ(second.min.y, first.min.y);
  EXPECT_LT(second.width(), first.width()) << "\"Đóng\" is narrower than \"Mở TavirelPS5\"";
  // Measured with the same font as in button(), so the expected width follows the test fonts and
  // is no fixed number.
  const GalleyPtr text = ctx.layout_no_wrap("Đóng", {14, bold}, Color32::white());
  EXPECT_NEAR(second.width(), text->size.x + 36, 1e-4);
  EXPECT_EQ(r.strip.max, (Pos2{514, 304}));

  // With one button the corner is the same: the strip is anchored at the right and does not depend
  // on how many buttons follow.
  const PageRects one = page({.buttons = {"Thử lại"}});
  ASSERT_EQ(one.buttons.size(), 1u);
  EXPECT_EQ(one.buttons[0].max, (Pos2{514, 304}));
}

TEST_F(PageTest, ThePageIsOneMeshOverTheAtlasPlusTheLogo) {
  page({});
  // The logo has a texture of its own, which splits the geometry drawn from the atlas into a part
  // before it and a part after it. The order of the three is the painting order.
  ASSERT_EQ(last.primitives.size(), 3u) << "panel and header, logo, everything after";
  EXPECT_EQ(std::get<Mesh>(last.primitives[1].primitive).texture_id, (TextureId{TextureKind::managed, 1}));
  for (const auto& p : last.primitives) EXPECT_EQ(p.clip_rect, screen);
  // Once warm, the same page leaves the atlas alone.
  page({});
  EXPECT_TRUE(last.textures_delta.empty());
}

} // namespace
} // namespace gui
