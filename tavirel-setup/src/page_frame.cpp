/*
 * Lays out the setup page anew on each call, from the outside in: draw_page places header, card
 * and button area, and each helper opens one nested layout and passes the inner Ui on. The card
 * receives only the state, the Desktop choice and the options, while the buttons get the whole
 * application record and the context. The vertical order is fixed by the order of the calls.
 */
#include "tavirel-setup/src/page_frame.hpp"

#include "platform/gui/containers.hpp"
#include "platform/gui/widgets.hpp"
#include "tavirel-setup/src/page_style.hpp"
#include "tavirel-setup/src/page_text.hpp"
#include "tavirel-setup/src/state_screens.hpp"

namespace setup {
namespace {

constexpr float logo_side = 52.0f;

const gui::Frame card_frame{.inner_margin = gui::Margin::same(18.0f),
                            .outer_margin = {},
                            .corner_radius = gui::CornerRadius::same(10.0f),
                            .shadow = {},
                            .fill = colors::card,
                            .stroke = {1.0f, colors::border}};

} // namespace

void draw_page(gui::Ui& ui, SetupApp& app, gui::Context& ctx) {
  ui.horizontal([&](gui::Ui& row) { draw_header(row, app.logo); });
  ui.add_space(20.0f);
  card_frame.show(ui, [&](gui::Ui& card) { draw_card(card, app.state, app.desktop_shortcut, app.options); });
  // Comes last because it claims whatever height the header and card left over; bottom-up puts the
  // row at the lower edge, and Align::max pushes it to the right.
  ui.with_layout(gui::Layout::bottom_up(gui::Align::max),
                 [&](gui::Ui& rest) { draw_bottom_bar(rest, app, ctx); });
}

void draw_header(gui::Ui& ui, const std::optional<gui::TextureHandle>& logo) {
  if (logo) {
    // The uv rectangle from 0 to 1 covers the whole texture, and a white tint leaves its colours
    // unchanged.
    gui::image(ui, gui::Image{.texture = logo->id(),
                              .size = {logo_side, logo_side},
                              .uv = {{0.0f, 0.0f}, {1.0f, 1.0f}},
                              .tint = gui::Color32::white(),
                              .sense = gui::Sense::hover()});
    ui.add_space(10.0f);
  }
  // Without a logo this block starts at the left edge of the row, as the spacing above is skipped
  // too.
  ui.with_layout(gui::Layout::top_down(gui::Align::min), [](gui::Ui& block) { draw_title(block); });
}

void draw_title(gui::Ui& ui) {
  ui.add_space(4.0f);
  gui::label(ui, styled_text(text::title, text_size::title, true, colors::white));
  gui::label(ui, styled_text(text::subtitle, text_size::subtitle, false, white_alpha(0.55f)));
}

void draw_bottom_bar(gui::Ui& ui, SetupApp& app, gui::Context& ctx) {
  ui.horizontal([&](gui::Ui& row) { draw_button_row(row, app, ctx); });
}

void draw_button_row(gui::Ui& ui, SetupApp& app, gui::Context& ctx) {
  ui.with_layout(gui::Layout::right_to_left(gui::Align::center),
                 [&](gui::Ui& strip) { draw_buttons(strip, app, ctx); });
}

} // namespace setup
