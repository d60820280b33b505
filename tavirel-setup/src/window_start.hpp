// The usual mode, the setup window: the shell's options for it, and the app creator's work
// (fonts, channels, the worker thread, the logo). start_window itself is declared in modes.hpp.
#pragma once
#include "platform/gui/shell.hpp"
#include "tavirel-setup/src/options.hpp"
#include "tavirel-setup/src/setup_app.hpp"

#include <memory>
#include <string>

namespace setup {

inline constexpr char window_app_name[] = "TavirelPS5 Setup";
inline constexpr char window_title[] = "Cài đặt TavirelPS5";

// Title, a fixed inner size of 540 by 330 points, no resizing, no maximise button, the logo as
// icon (none when it cannot be decoded); the painter's shell settings as the window needs them,
// and the painter configuration of the defaults with the back ends set to Direct3D 12 and GL.
[[nodiscard]] gui::NativeOptions window_options();

// Registers the two faces, makes both channels, starts the worker thread (detached; a thread
// that cannot be started is fatal) and loads the logo. The page starts in Checking with the
// Desktop checkbox ticked.
[[nodiscard]] std::unique_ptr<SetupApp> create_app(gui::CreationContext& creation, SetupOptions options,
                                                   std::string feed_url);

} // namespace setup
