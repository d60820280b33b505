// Sections: the card per state; the pieces it uses; the buttons.
#include "tavirel-setup/src/state_screens.hpp"

#include "platform/gui/widgets.hpp"
#include "tavirel-setup/src/page_style.hpp"
#include "tavirel-setup/src/page_text.hpp"

#include <algorithm>

namespace setup {
namespace {

constexpr float card_min_height = 92.0f;
constexpr float bar_height = 8.0f;
constexpr float bar_radius = 4.0f;
constexpr float button_padding = 36.0f;
constexpr float button_height = 38.0f;
constexpr float button_radius = 8.0f;

// Takes an rvalue so the string is moved into the styled text. A caller that holds a lasting
// string has to copy it first, as draw_failed does for the body line.
gui::RichText heading(std::string&& text, gui::Color32 color = colors::white) {
  return styled_text(std::move(text), text_size::heading, true, color);
}

gui::RichText body(std::string&& text, gui::Color32 color = white_alpha(0.6f)) {
  return styled_text(std::move(text), text_size::body, false, color);
}

gui::RichText status_line(std::string&& text) {
  return styled_text(std::move(text), text_size::status_line, false, white_alpha(0.85f));
}

void draw_ready(gui::Ui& ui, const state::Ready& ready, bool& desktop_shortcut, const SetupOptions& options) {
  gui::label(ui, heading(text::ready_heading(ready)));
  ui.add_space(4.0f);
  // Both size lines are optional. An absent one takes no row, and the checkbox below moves up.
  if (auto line = text::download_size_line(ready)) gui::label(ui, body(std::move(*line)));
  if (auto line = text::skipped_size_line(ready)) gui::label(ui, body(std::move(*line)));
  ui.add_space(8.0f);
  // The tick is written straight through the reference. Nothing is sent here; draw_buttons sends
  // the app's desktop_shortcut when a command button is clicked.
  gui::checkbox(ui, desktop_shortcut, body(text::desktop_checkbox, white_alpha(0.85f)));
  ui.add_space(6.0f);
  // Cut to the card's width, because an install path can be longer than the row and would
  // otherwise wrap or overflow.
  gui::label_truncated(ui, styled_text(text::install_folder_line(options.install_dir), text_size::small, false,
                                       white_alpha(0.35f)));
}

void draw_downloading(gui::Ui& ui, const state::Downloading& downloading) {
  gui::label(ui, heading(text::downloading_heading));
  ui.add_space(12.0f);
  const float fraction = progress_fraction(downloading.done_bytes, downloading.total_bytes);
  // The bar is painted by hand, so its room has to be reserved in the layout first; painting alone
  // would not push the progress line below it. The response goes unused, as the bar takes no
  // clicks.
  const auto [track, response] = ui.allocate_exact_size({ui.available_width(), bar_height}, gui::Sense::hover());
  gui::Painter painter = ui.painter();
  // The full track goes first and the blue part over it, so the track shows through wherever the
  // download is not yet done.
  painter.rect_filled(track, gui::CornerRadius::same(bar_radius), colors::track);
  if (auto filled = progress_fill(track, fraction))
    painter.rect_filled(*filled, gui::CornerRadius::same(bar_radius), colors::blue);
  ui.add_space(8.0f);
  gui::label(ui, body(text::download_progress_line(downloading)));
}

void draw_done(gui::Ui& ui, const state::Done& done, bool desktop_shortcut) {
  ui.horizontal([&](gui::Ui& row) { draw_done_heading(row, done.version); });
  ui.add_space(4.0f);
  gui::label(ui, body(text::done_icons_line(desktop_shortcut)));
}

void draw_failed(gui::Ui& ui, const state::Failed& failed) {
  gui::label(ui, heading(text::failed_heading, colors::red));
  ui.add_space(4.0f);
  // The state is const and body takes only an rvalue, so the message is copied in each frame.
  gui::label(ui, body(std::string(failed.message), white_alpha(0.7f)));
}

// Adds two widgets and sets no direction itself. They share a line because draw_card passes a
// horizontal row.
void draw_spinner_line(gui::Ui& ui, const char* line) {
  gui::spinner(ui);
  gui::label(ui, status_line(line));
}

} // namespace

// ---- The card ---------------------------------------------------------------------------------

void draw_card(gui::Ui& ui, const SetupState& state, bool& desktop_shortcut, const SetupOptions& options) {
  const float width = ui.available_width();
  // Equal minimum and maximum widths pin the card to the available room, so its width does not
  // change with the state's contents. Without positive room only the maximum is set.
  if (width > 0.0f) ui.set_min_width(width);
  ui.set_max_width(width);
  ui.set_min_height(card_min_height);

  // One overload per alternative and no generic fallback: a state added to SetupState does not
  // compile here until it gets its own overload. The call operators are const yet can still change
  // the checkbox value, since const does not reach through a reference member.
  struct Contents {
    gui::Ui& ui;
    bool& desktop_shortcut;
    const SetupOptions& options;
    void operator()(const state::Checking&) const {
      ui.horizontal([](gui::Ui& row) { draw_checking(row); });
    }
    void operator()(const state::Ready& ready) const { draw_ready(ui, ready, desktop_shortcut, options); }
    void operator()(const state::Downloading& downloading) const { draw_downloading(ui, downloading); }
    void operator()(const state::Finishing&) const {
      ui.horizontal([](gui::Ui& row) { draw_finishing(row); });
    }
    void operator()(const state::Done& done) const { draw_done(ui, done, desktop_shortcut); }
    void operator()(const state::Failed& failed) const { draw_failed(ui, failed); }
  };
  // The visitor keeps references only, which is enough because it is gone once this call returns.
  std::visit(Contents{ui, desktop_shortcut, options}, state);
}

// ---- Pieces -----------------------------------------------------------------------------------

void draw_checking(gui::Ui& ui) { draw_spinner_line(ui, text::checking_line); }

void draw_finishing(gui::Ui& ui) { draw_spinner_line(ui, text::finishing_line); }

void draw_done_heading(gui::Ui& ui, const std::string& version) {
  // The 20 by 20 square is exactly filled by the circle of radius 10 around its centre.
  const auto [rect, response] = ui.allocate_exact_size({20.0f, 20.0f}, gui::Sense::hover());
  const gui::Pos2 c = rect.center();
  gui::Painter painter = ui.painter();
  painter.circle_filled(c, 10.0f, colors::green);
  // The check mark as three offsets from the centre, with y growing downwards: a short stroke down
  // to the right, then a longer one up to the right.
  painter.line({c + gui::Vec2{-4.6f, 0.3f}, c + gui::Vec2{-1.3f, 3.6f}, c + gui::Vec2{4.8f, -3.2f}},
               gui::Stroke{2.2f, colors::check});
  ui.add_space(2.0f);
  gui::label(ui, heading(text::done_heading(version), colors::green));
}

float progress_fraction(std::uint64_t done_bytes, std::uint64_t total_bytes) {
  // Nothing to download counts as complete. The early return also keeps 0 / 0 from giving NaN.
  if (total_bytes == 0) return 1.0f;
  // 50 of 200 bytes gives 0.25. 300 of 200 would give 1.5 and is held at 1, so the blue part
  // cannot run past the track.
  return std::min(static_cast<float>(done_bytes) / static_cast<float>(total_bytes), 1.0f);
}

std::optional<gui::Rect> progress_fill(gui::Rect track, float fraction) {
  // A track from x 10 to 410 at fraction 0.25 gives 10 + 0.25 * 400 = 110, a blue part 100 points
  // wide.
  const float x = track.min.x + fraction * (track.max.x - track.min.x);
  // Written as a negated "greater than" so that a NaN fraction, for which every comparison is
  // false, also yields none. At fraction 0.002 the track above would get 0.8 points and is left
  // bare.
  if (!(x - track.min.x > 1.0f)) return std::nullopt;
  return gui::Rect{track.min, {x, track.max.y}};
}

// ---- Buttons ----------------------------------------------------------------------------------

std::vector<ButtonSpec> buttons_for(const SetupState& state) {
  using enum ButtonAction;
  // The order of the tests matters. A missing executable means install even when download_bytes is
  // 0; only then does a pending download mean update. An installed app with nothing to download
  // gets reinstall, with open beside it.
  if (const auto* ready = std::get_if<state::Ready>(&state)) {
    if (!ready->installed) return {{text::install_button, true, send_desktop_choice}};
    if (ready->download_bytes > 0) return {{text::update_button, true, send_desktop_choice}};
    return {{text::reinstall_button, true, send_desktop_choice}, {text::open_button, false, open_app}};
  }
  if (std::holds_alternative<state::Done>(state))
    return {{text::open_button, true, open_app}, {text::close_button, false, close_window}};
  // Retry sends the same command as install, with the checkbox value as it stands now.
  if (std::holds_alternative<state::Failed>(state)) return {{text::retry_button, true, send_desktop_choice}};
  // Checking, Downloading and Finishing have no buttons, so no command can be queued from here
  // while the worker is busy.
  return {};
}

void draw_buttons(gui::Ui& ui, SetupApp& app, gui::Context& ctx) {
  // The list is built once from app.state before the loop, so an action that touched the state
  // would not change the buttons of this frame.
  for (const ButtonSpec& button : buttons_for(app.state)) {
    // The call both draws the button and reports the click. It has to run for each button in each
    // frame; the continue skips only the action.
    if (!setup_button(ui, button.text, button.primary)) continue;
    switch (button.action) {
      case ButtonAction::send_desktop_choice:
        // A worker that has ended leaves no receiver; the click then does nothing.
        (void)app.cmd_tx.send(app.desktop_shortcut);
        break;
      case ButtonAction::open_app:
        // The callback holds ctx by reference. That works because open_app in windows.cpp calls it
        // before returning and does not keep it.
        app.open_app(app.options.install_dir, [&ctx] { ctx.send_viewport_cmd(gui::CloseCommand{}); });
        break;
      case ButtonAction::close_window:
        ctx.send_viewport_cmd(gui::CloseCommand{});
        break;
    }
  }
}

bool setup_button(gui::Ui& ui, const std::string& text, bool primary) {
  gui::Context& ctx = ui.ctx();
  // The text is laid out before any room is taken, because its width decides the button's. A text
  // 60 points wide makes a button of 60 + 36 = 96 by 38.
  const gui::GalleyPtr galley =
      ctx.layout_no_wrap(text, gui::FontId{text_size::button, bold_family()}, colors::white);
  const auto [rect, response] =
      ui.allocate_exact_size({galley->size.x + button_padding, button_height}, gui::Sense::click_and_focus());
  const gui::Color32 fill = primary ? (response.hovered ? colors::light_blue : colors::blue)
                                    : (response.hovered ? colors::dark_lighter : colors::dark);
  // A primary button's border takes the fill colour, hovered or not, and so blends in. The dark
  // button gets a border of its own.
  const gui::Stroke stroke{1.0f, primary ? fill : colors::border};
  gui::Painter painter = ui.painter();
  painter.rect(rect, gui::CornerRadius::same(button_radius), fill, stroke, gui::StrokeKind::inside);
  // Half the text's size back from the centre puts it in the middle: a 60 by 18 text in a 96 by 38
  // button starts 18 points in and 10 down.
  if (!galley->job.text.empty()) painter.galley(rect.center() - galley->size * 0.5f, galley, colors::white);
  if (response.hovered) ctx.set_cursor_icon(gui::CursorIcon::pointing_hand);
  return response.clicked;
}

} // namespace setup
