// The buttons per state and what their clicks do, the progress bar's arithmetic, and the frame
// callback's draining and repainting, driven through the toolkit's input.
#include "tavirel-setup/tests/support/page_harness.hpp"

#include "tavirel-setup/src/page_style.hpp"
#include "tavirel-setup/src/page_text.hpp"
#include "tavirel-setup/src/state_screens.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace setup {
namespace {

using testing::filled_rect;
using testing::PageHarness;

constexpr std::uint64_t mib = 1048576;
// Limits the search for button fills to the strip, 540 wide and 68 high, so that the same colour
// elsewhere on the page is not taken for a button.
constexpr gui::Rect strip_area{{0.0f, 262.0f}, {540.0f, 330.0f}};
using enum ButtonAction;

const state::Ready fresh{.version = "1.4.0", .download_bytes = 3 * mib, .installed = false};
const state::Ready update{.version = "1.4.0", .download_bytes = 3 * mib, .installed = true};
// Skipped bytes do not count as pending work: installed with 0 bytes to download still means up to
// date.
const state::Ready current{.version = "1.4.0", .download_bytes = 0, .skipped_bytes = mib, .installed = true};

TEST(ButtonTable, EveryStateHasItsButtonsFirstOneRightmost) {
  struct Case {
    const char* name;
    SetupState state;
    std::vector<ButtonSpec> buttons;
  };
  // The flag marks the primary button, which comes first in each non-empty list. Opening the app
  // is primary once setup is done but secondary when the app was already up to date, so tests that
  // click it must look for a different colour in each state. The three busy states offer no
  // buttons.
  const Case cases[] = {
      {"ready, not installed", fresh, {{"Cài đặt", true, send_desktop_choice}}},
      {"ready, not installed, nothing to download", state::Ready{.version = "1", .installed = false},
       {{"Cài đặt", true, send_desktop_choice}}},
      {"ready, update", update, {{"Cập nhật", true, send_desktop_choice}}},
      {"ready, up to date", current,
       {{"Cài lại", true, send_desktop_choice}, {"Mở TavirelPS5", false, open_app}}},
      {"done", state::Done{.version = "1.4.0"}, {{"Mở TavirelPS5", true, open_app}, {"Đóng", false, close_window}}},
      {"failed", state::Failed{.message = "x"}, {{"Thử lại", true, send_desktop_choice}}},
      {"checking", state::Checking{}, {}},
      {"downloading", state::Downloading{.done_bytes = 1, .total_bytes = 2}, {}},
      {"finishing", state::Finishing{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(buttons_for(c.state), c.buttons) << c.name;
}

TEST(Progress, FractionOfDoneOverTotal) {
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    float fraction;
  };
  // A total of 0 has to be handled before the division. The last case has no exact half in
  // integers, but both numbers round to powers of two in floating point, 2^63 / 2^64, which gives
  // exactly 0.5.
  const Case cases[] = {
      {.done = 0, .total = 0, .fraction = 1.0f},  // nothing to download: full
      {.done = 5, .total = 0, .fraction = 1.0f},
      {.done = 0, .total = 10, .fraction = 0.0f},
      {.done = 1, .total = 4, .fraction = 0.25f},
      {.done = 10, .total = 10, .fraction = 1.0f},
      {.done = 11, .total = 10, .fraction = 1.0f},  // more than the total: never beyond full
      {.done = UINT64_MAX, .total = 1, .fraction = 1.0f},
      {.done = UINT64_MAX / 2, .total = UINT64_MAX, .fraction = 0.5f},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_fraction(c.done, c.total), c.fraction) << c.done << "/" << c.total;
}

TEST(Progress, FilledPartFromTheLeftAndNoneAtOnePointOrLess) {
  const gui::Rect track{{44.0f, 200.0f}, {496.0f, 208.0f}};
  struct Case {
    float fraction;
    std::optional<float> right;
  };
  // The track is 452 wide, from 44 to 496. Half of it is 226, so the fill ends at 270, and 1.5
  // points end at 45.5. A width of one point or less yields no rectangle at all.
  const Case cases[] = {
      {.fraction = 1.0f, .right = 496.0f},
      {.fraction = 0.5f, .right = 270.0f},
      {.fraction = 0.0f, .right = std::nullopt},
      {.fraction = 1.0f / 452.0f, .right = std::nullopt},  // exactly one point
      {.fraction = 1.5f / 452.0f, .right = 45.5f},
  };
  for (const Case& c : cases) {
    const auto filled = progress_fill(track, c.fraction);
    // Once both sides agree on having a value, the check on filled also covers the dereference of
    // c.right further down.
    ASSERT_EQ(filled.has_value(), c.right.has_value()) << c.fraction;
    if (!filled) continue;
    EXPECT_EQ(filled->min, track.min);
    // The right edge is computed from the fraction and may carry a rounding error, so it is
    // compared with tolerance. The other edges must equal the track's exactly.
    EXPECT_FLOAT_EQ(filled->max.x, *c.right);
    EXPECT_EQ(filled->max.y, track.max.y);
  }
}

// The centre of the primary (rightmost) or the secondary button in the strip.
gui::Pos2 button_centre(const gui::FrameOutput& out, bool primary) {
  // The button is recognised by its resting fill. Under the pointer that fill changes, so the
  // centre must be taken from a frame in which the pointer is not on the button.
  const auto rect = filled_rect(out, primary ? colors::blue : colors::dark, strip_area);
  if (!rect) {
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and a default position is returned.
    ADD_FAILURE() << "no such button";
    return {};
  }
  return rect->center();
}

TEST(Buttons, InstallSendsTheCheckboxValue) {
  PageHarness page;
  const auto out = page.show(fresh);
  (void)page.click(button_centre(out, true));
  // The checkbox starts out ticked, so an untouched page sends true.
  EXPECT_EQ(page.commands(), std::vector<bool>{true});
}

TEST(Buttons, TheCheckboxClearedByAClickIsWhatInstallSends) {
  PageHarness page;
  auto out = page.show(fresh);
  // The checkbox's box in the toolkit's standard look.
  const auto box = filled_rect(out, page.ctx.style().visuals.inactive.bg_fill);
  ASSERT_TRUE(box);
  // The returned frame replaces the old one, so the install button is located on the page as drawn
  // after the checkbox changed.
  out = page.click(box->center());
  EXPECT_FALSE(page.app->desktop_shortcut);
  EXPECT_TRUE(page.commands().empty()) << "the checkbox commands nothing";
  (void)page.click(button_centre(out, true));
  EXPECT_EQ(page.commands(), std::vector<bool>{false});

  // The choice stays for the Done page.
  (void)page.show(state::Done{.version = "1.4.0"});
  EXPECT_FALSE(page.app->desktop_shortcut);
}

TEST(Buttons, EveryClickBeforeTheNextReportSendsOneMoreValue) {
  PageHarness page;
  const auto out = page.show(fresh);
  // The position is taken once and reused: after the first click the pointer rests on the button,
  // whose fill is then no longer the one button_centre looks for. No new state is reported in
  // between, so the button stays live and both clicks are sent.
  const gui::Pos2 install = button_centre(out, true);
  (void)page.click(install);
  (void)page.click(install);
  EXPECT_EQ(page.commands(), (std::vector<bool>{true, true}));
}

TEST(Buttons, UpdateReinstallAndRetrySendTheCheckboxValue) {
  for (const SetupState& state : {SetupState(update), SetupState(current), SetupState(state::Failed{.message = "x"})}) {
    // A new page for each state keeps one state's commands out of the next state's check.
    PageHarness page;
    const auto out = page.show(state);
    (void)page.click(button_centre(out, true));
    EXPECT_EQ(page.commands(), std::vector<bool>{true});
    // Reinstalling from the up-to-date page must not launch the app that is already there.
    EXPECT_TRUE(page.opened.empty());
  }
}

TEST(Buttons, OpenStartsTheAppFromTheInstallFolderAndClosesTheWindow) {
  // Pairs each state with the look of its open button: secondary when up to date, primary when
  // done.
  for (const auto& [state, primary] : {std::pair{SetupState(current), false},
                                       std::pair{SetupState(state::Done{.version = "1.4.0"}), true}}) {
    PageHarness page;
    const auto out = page.show(state);
    const auto after = page.click(button_centre(out, primary));
    EXPECT_EQ(page.opened, std::vector{page.app->options.install_dir});
    // Must stop the test on a mismatch, because the next line indexes the first command.
    ASSERT_EQ(after.viewport_commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<gui::CloseCommand>(after.viewport_commands[0]));
    EXPECT_TRUE(page.commands().empty());
  }
}

TEST(Buttons, CloseSendsTheWindowACloseCommand) {
  PageHarness page;
  const auto out = page.show(state::Done{.version = "1.4.0"});
  const auto after = page.click(button_centre(out, false));
  ASSERT_EQ(after.viewport_commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<gui::CloseCommand>(after.viewport_commands[0]));
  // Sets this button apart from the open button, which sends the same close command but starts the
  // app as well.
  EXPECT_TRUE(page.opened.empty());
}

TEST(Buttons, RetryAfterTheWorkerHasEndedDoesNothing) {
  PageHarness page;
  const auto out = page.show(state::Failed{.message = "không khởi động được bộ tải"});
  // The order of events matters: the failure page is drawn first, then the worker ends and the
  // command receiver goes away. The click therefore meets a button that is still visible but has
  // nobody to take its command, and the page must neither close nor leave the failed state.
  page.end_worker();
  page.cmd_rx.reset();
  const auto after = page.click(button_centre(out, true));
  EXPECT_TRUE(after.viewport_commands.empty());
  EXPECT_TRUE(std::holds_alternative<state::Failed>(page.app->state));
}

TEST(Buttons, APressThatLeavesTheButtonIsNoClick) {
  PageHarness page;
  const auto out = page.show(fresh);
  // The press and the release go into separate frames. The release keeps the button's x but lies
  // at y 100, above the strip, so the press alone must not send anything.
  const gui::Pos2 install = button_centre(out, true);
  (void)page.run({gui::PointerMovedEvent{install}, gui::PointerButtonEvent{.pos = install, .pressed = true}});
  (void)page.run({gui::PointerButtonEvent{.pos = {install.x, 100.0f}, .pressed = false}});
  EXPECT_TRUE(page.commands().empty());
}

TEST(Buttons, TheKeyboardActivatesAFocusedButton) {
  PageHarness page;
  (void)page.show(state::Failed{.message = "x"});
  (void)page.key(gui::Key::tab);
  (void)page.key(gui::Key::enter);
  EXPECT_EQ(page.commands(), std::vector<bool>{true});
}

TEST(Buttons, UnderThePointerLighterAndAPointingHand) {
  PageHarness page;
  const auto out = page.show(current);
  // Both centres come from the first frame, before the pointer enters, because hovering changes
  // the fills they are found by.
  const gui::Pos2 reinstall = button_centre(out, true);
  const gui::Pos2 open = button_centre(out, false);
  EXPECT_EQ(out.cursor_icon, gui::CursorIcon::default_arrow);

  (void)page.run({gui::PointerMovedEvent{reinstall}});
  // The frame that receives the move is discarded and the next one, without input, is examined, so
  // the look is read after the hover has taken effect.
  auto hovered = page.run();
  EXPECT_TRUE(filled_rect(hovered, colors::light_blue, strip_area));
  EXPECT_FALSE(filled_rect(hovered, colors::blue, strip_area));
  // Equal rectangles mean that hovering changes the colour but neither moves nor resizes the
  // button.
  EXPECT_EQ(filled_rect(hovered, colors::light_blue, strip_area), filled_rect(out, colors::blue, strip_area))
      << "its stroke follows the fill";
  EXPECT_EQ(hovered.cursor_icon, gui::CursorIcon::pointing_hand);

  (void)page.run({gui::PointerMovedEvent{open}});
  hovered = page.run();
  EXPECT_EQ(filled_rect(hovered, colors::dark_lighter, strip_area), filled_rect(out, colors::dark, strip_area));
  // The secondary button's outline is found by the border colour and must cover the same rectangle
  // as the fill.
  EXPECT_EQ(filled_rect(hovered, colors::border, strip_area), filled_rect(out, colors::dark, strip_area));
  EXPECT_EQ(hovered.cursor_icon, gui::CursorIcon::pointing_hand);

  (void)page.run({gui::PointerGoneEvent{}});
  // Once the pointer leaves the window, the hand must not stay behind.
  EXPECT_EQ(page.run().cursor_icon, gui::CursorIcon::default_arrow);
}

TEST(Frames, OnlyTheNewestWaitingStateIsDrawn) {
  PageHarness page;
  // Four reports wait before a single frame runs. That frame must take all of them and keep the
  // last: stopping after one would leave the page checking, and the final count must be 7, not 1.
  page.report(state::Checking{});
  page.report(fresh);
  page.report(state::Downloading{.done_bytes = 1, .total_bytes = 10});
  page.report(state::Downloading{.done_bytes = 7, .total_bytes = 10, .bytes_per_sec = 3.0});
  (void)page.run();
  const auto* downloading = std::get_if<state::Downloading>(&page.app->state);
  ASSERT_TRUE(downloading);
  EXPECT_EQ(downloading->done_bytes, 7u);
}

TEST(Frames, AnEndedWorkerLeavesTheLastStateShown) {
  PageHarness page;
  (void)page.show(state::Done{.version = "1.4.0"});
  page.end_worker();
  const auto out = page.run();
  EXPECT_TRUE(std::holds_alternative<state::Done>(page.app->state));
  // No delay means that no timed repaint is requested, so an ended worker does not keep a finished
  // page redrawing.
  EXPECT_FALSE(out.repaint_delay);
}

TEST(Frames, RepaintsEvery100MsOnlyWhileTheWorkerIsBusy) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    SetupState state;
    bool repaints;
  };
  const Case cases[] = {
      {"checking", state::Checking{}, true},
      {"downloading", state::Downloading{.done_bytes = 1, .total_bytes = 10}, true},
      {"finishing", state::Finishing{}, true},
      {"ready", fresh, false},
      {"done", state::Done{.version = "1"}, false},
      {"failed", state::Failed{.message = "x"}, false},
  };
  for (const Case& c : cases) {
    PageHarness page;
    const auto out = page.show(c.state);
    ASSERT_EQ(out.repaint_delay.has_value(), c.repaints) << c.name;
    if (c.repaints) {
      // Just an upper bound, because a spinner on the page may ask for an earlier repaint than the
      // 100 ms request.
      EXPECT_LE(*out.repaint_delay, 100ms) << c.name;
    }
  }
  // Without a spinner the 100 ms request is the only one: less only by the frame's own time.
  PageHarness page;
  // The clock is read around the whole call, so elapsed is at least the time the frame itself
  // took. If the call takes 3 ms, the remaining delay must be at least 97 ms, which rules out a
  // page that repaints without pause.
  const auto before = std::chrono::steady_clock::now();
  const auto out = page.show(state::Downloading{.done_bytes = 1, .total_bytes = 10});
  const auto elapsed = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(out.repaint_delay);
  EXPECT_GE(*out.repaint_delay, 100ms - elapsed);
}

TEST(Frames, TheClearColourIsTheTranslucentDarkWhateverTheVisuals) {
  PageHarness page;
  // Differs from the default visuals in its text colour, to show that the clear colour does not
  // follow the theme.
  gui::Visuals light;
  light.text_color = gui::Color32::black();
  for (const gui::Visuals& visuals : {gui::Visuals{}, light}) {
    const auto colour = window_clear_color(*page.app, visuals);
    // The 8 is the premultiplied form of 12 at alpha 180, scaled to the range 0 to 1 along with
    // the alpha.
    EXPECT_EQ(colour, (std::array{8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 180.0f / 255.0f}));
    // The app's own method must give the same colour as the free function.
    EXPECT_EQ(page.app->clear_color(visuals), colour);
  }
  EXPECT_FLOAT_EQ(window_clear_color(*page.app, {})[0], 0.031372551f);
  EXPECT_FLOAT_EQ(window_clear_color(*page.app, {})[3], 0.70588237f);
}

TEST(Frames, TheAppAnswersTheShellAsARecordThatKeepsNothing) {
  PageHarness page;
  // The calls go through the base interface, so they check the answers a caller gets without
  // knowing the concrete app type.
  gui::App& app = *page.app;
  EXPECT_EQ(app.auto_save_interval(), std::chrono::seconds(30));
  EXPECT_TRUE(app.persist_context_memory());
}

} // namespace
} // namespace setup
