// What the card and the button strip show for each SetupState, and the window's own button.
// Every command click sends the Desktop checkbox's value on the command channel; the worker
// decides by its own state what the value means.
#pragma once
#include "platform/gui/ui.hpp"
#include "tavirel-setup/src/setup_app.hpp"

#include <optional>
#include <string>
#include <vector>

namespace setup {

// Fills the card (at least 92 points high, as wide as the room) with the state's contents; the
// checkbox of Ready writes desktop_shortcut.
void draw_card(gui::Ui& ui, const SetupState& state, bool& desktop_shortcut, const SetupOptions& options);
// The state's buttons, first (rightmost) first, each acting in the frame it is clicked in.
void draw_buttons(gui::Ui& ui, SetupApp& app, gui::Context& ctx);

// A spinner and a status line.
void draw_checking(gui::Ui& ui);
void draw_finishing(gui::Ui& ui);
// The green check icon and the Done heading.
void draw_done_heading(gui::Ui& ui, const std::string& version);

// A button as wide as its text plus 36 and 38 high, blue (primary) or dark; true when clicked
// in this frame.
bool setup_button(gui::Ui& ui, const std::string& text, bool primary);

enum class ButtonAction { send_desktop_choice, open_app, close_window };

struct ButtonSpec {
  std::string text;
  bool primary = false;
  ButtonAction action = ButtonAction::send_desktop_choice;
  friend bool operator==(const ButtonSpec&, const ButtonSpec&) = default;
};

// The buttons of a state, first (rightmost) first.
[[nodiscard]] std::vector<ButtonSpec> buttons_for(const SetupState& state);

// done / total in single precision, 1 when total is 0, never above 1.
[[nodiscard]] float progress_fraction(std::uint64_t done_bytes, std::uint64_t total_bytes);
// The blue part of the bar over `track` at fraction f; none when it would be 1 point wide or less.
[[nodiscard]] std::optional<gui::Rect> progress_fill(gui::Rect track, float fraction);

} // namespace setup
