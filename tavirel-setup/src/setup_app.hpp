// The setup window's application record, what it answers the shell each frame, and the frame
// callback: take the worker's newest state, build the page anew, keep repainting while the
// worker is busy. Platform-free; the Windows side (window_start) makes it with the worker thread.
#pragma once
#include "platform/gui/shell.hpp"
#include "tavirel-setup/src/channel.hpp"
#include "tavirel-setup/src/options.hpp"
#include "tavirel-setup/src/setup_state.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

namespace setup {

// Starts the installed app from install_dir, then calls close_window.
using AppOpener =
    std::function<void(const std::filesystem::path& install_dir, const std::function<void()>& close_window)>;

// Owned by the shell while the window is open; dropping it drops the window's ends of both
// channels, which the worker then finds gone.
struct SetupApp final : gui::App {
  SetupApp(Receiver<SetupState> state_rx, Sender<bool> cmd_tx, std::optional<gui::TextureHandle> logo,
           SetupOptions options, AppOpener open_app);

  Receiver<SetupState> state_rx;  // the worker's reports
  Sender<bool> cmd_tx;            // one Desktop choice per command click
  std::optional<gui::TextureHandle> logo;
  SetupOptions options;
  SetupState state = state::Checking{};  // the newest state received
  bool desktop_shortcut = true;          // the Desktop checkbox
  AppOpener open_app;

  void update(gui::Context& ctx, gui::ShellFrame& frame) override;
  [[nodiscard]] std::array<float, 4> clear_color(const gui::Visuals& visuals) const override;
  // The program keeps nothing between runs: nothing to save, nothing to do at exit.
  void save(gui::Storage& storage) override;
  void on_exit() override;
  [[nodiscard]] std::chrono::nanoseconds auto_save_interval() const override;
  [[nodiscard]] bool persist_context_memory() const override;
  void raw_input_hook(gui::Context& ctx, gui::RawInput& input) override;
};

// Takes every waiting state (the newest wins), shows the page in the central panel, and asks for
// a repaint after 100 ms while the state is Checking, Downloading or Finishing.
void run_frame(SetupApp& app, gui::Context& ctx, gui::ShellFrame& frame);

// (12, 12, 12) at alpha 180, premultiplied, as fractions: 8/255, 8/255, 8/255, 180/255.
[[nodiscard]] std::array<float, 4> window_clear_color(const SetupApp& app, const gui::Visuals& visuals);

} // namespace setup
