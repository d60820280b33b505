// The three modes that main hands over to, each with main's values.
#pragma once
#include "tavirel-setup/src/options.hpp"

#include <string>
#include <vector>

namespace setup {

// Removes the app; returns for exit code 0, ends the process with 1 when the app is in use.
void run_uninstaller(const SetupOptions& options, bool quiet);

// Checks, plans and installs without a window; ends the process with 0 when the newest state is
// Done, else 1. Never returns.
[[noreturn]] void run_windowless_install(const SetupOptions& options, const std::string& feed_url,
                                         const std::vector<std::wstring>& arguments);

// Opens the setup window and runs it until it is closed.
void start_window(SetupOptions options, std::string feed_url);

} // namespace setup
