/*
 * Connects the window shell to the setup page. Each update drains the worker's channel into the
 * application record, draws the page from it and, while work is going on, books the next frame.
 * The shell's other callbacks answer with constants or do nothing. The state shown changes here
 * only when a report is received, so progress depends on frames continuing to run.
 */
#include "tavirel-setup/src/setup_app.hpp"

#include "platform/gui/containers.hpp"
#include "tavirel-setup/src/page_frame.hpp"
#include "tavirel-setup/src/page_style.hpp"

#include <chrono>

namespace setup {
namespace {

// Bounds how long a waiting report stays unseen without user input, at about ten frames a second.
constexpr auto busy_repaint_delay = std::chrono::milliseconds(100);

const gui::Frame page_frame{.inner_margin = gui::Margin::same(26.0f),
                            .outer_margin = {},
                            .corner_radius = gui::CornerRadius::same(0.0f),
                            .shadow = {},
                            .fill = colors::page,
                            .stroke = {}};

// The states in which the worker may report again without a click. A new state of that kind has to
// be added here, or its page would update only when something else causes a frame.
bool worker_is_busy(const SetupState& state) {
  return std::holds_alternative<state::Checking>(state) || std::holds_alternative<state::Downloading>(state) ||
         std::holds_alternative<state::Finishing>(state);
}

} // namespace

// The state and the Desktop choice keep their defaults, so the page shows Checking until the first
// report arrives.
SetupApp::SetupApp(Receiver<SetupState> state_rx, Sender<bool> cmd_tx, std::optional<gui::TextureHandle> logo,
                   SetupOptions options, AppOpener open_app)
    : state_rx(std::move(state_rx)),
      cmd_tx(std::move(cmd_tx)),
      logo(std::move(logo)),
      options(std::move(options)),
      open_app(std::move(open_app)) {}

void SetupApp::update(gui::Context& ctx, gui::ShellFrame& frame) { run_frame(*this, ctx, frame); }

std::array<float, 4> SetupApp::clear_color(const gui::Visuals& visuals) const {
  return window_clear_color(*this, visuals);
}

void SetupApp::save(gui::Storage&) {}
void SetupApp::on_exit() {}
std::chrono::nanoseconds SetupApp::auto_save_interval() const { return std::chrono::seconds(30); }
bool SetupApp::persist_context_memory() const { return true; }
void SetupApp::raw_input_hook(gui::Context&, gui::RawInput&) {}

void run_frame(SetupApp& app, gui::Context& ctx, gui::ShellFrame&) {
  // Empty and disconnected look the same here: either way the page keeps the newest state.
  while (auto received = app.state_rx.try_receive()) app.state = std::move(*received);

  // Drawn after the channel is drained: with three progress reports waiting, only the third is
  // shown.
  gui::CentralPanel{.frame = page_frame}.show(ctx, [&](gui::Ui& ui) { draw_page(ui, app, ctx); });

  // Each request covers a single frame, so it is renewed here every time and lapses once the
  // worker is idle.
  if (worker_is_busy(app.state)) ctx.request_repaint_after(busy_repaint_delay);
}

std::array<float, 4> window_clear_color(const SetupApp&, const gui::Visuals&) {
  const gui::Color32 c = gui::Color32::from_rgba_unmultiplied(12, 12, 12, 180);
  // The bytes are already premultiplied, 12 * 180 / 255 being about 8.5 and stored as 8, so they
  // are only scaled to fractions and not multiplied by alpha again.
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

} // namespace setup
