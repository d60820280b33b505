// The frame of the setup page, inside the central panel: the header (logo and title), the card
// with the current state's contents, and the strip of buttons in the bottom-right corner.
#pragma once
#include "platform/gui/ui.hpp"
#include "tavirel-setup/src/setup_app.hpp"

#include <optional>

namespace setup {

// Header row, space of 20, the card, and the rest of the panel bottom-up for the buttons.
void draw_page(gui::Ui& ui, SetupApp& app, gui::Context& ctx);
// The logo at 52 by 52 and a space of 10 (both only with a logo), then the title block.
void draw_header(gui::Ui& ui, const std::optional<gui::TextureHandle>& logo);
// "TavirelPS5" in 22-point bold white over the subtitle in 13 points.
void draw_title(gui::Ui& ui);
// A row that runs right to left inside the right-aligned bottom-up region.
void draw_bottom_bar(gui::Ui& ui, SetupApp& app, gui::Context& ctx);
// The buttons, right to left: the first one drawn is the rightmost.
void draw_button_row(gui::Ui& ui, SetupApp& app, gui::Context& ctx);

} // namespace setup
