// The program's entry: reads the command line and the test root, builds SetupOptions, makes sure
// the process is elevated (outside test mode) by starting an elevated copy, and hands over to one
// mode. It also fixes the exit codes: 2 for a missing known folder; the modes end with 1 where
// they say so; every other way out is 0.
#pragma once
#include "tavirel-setup/src/options.hpp"

#include <optional>
#include <span>
#include <string>

namespace setup {

// From TAVIREL_SETUP_ROOT (test mode, even when empty) or the three known folders; none when a
// known folder cannot be found.
[[nodiscard]] std::optional<SetupOptions> build_setup_options();

// Whether the process token is elevated; a token that cannot be queried counts as not elevated.
[[nodiscard]] bool is_elevated();

// The parameters for the elevated copy: the relaunch marker, then every argument, quoted so that
// the copy's C runtime splits them back exactly.
[[nodiscard]] std::wstring relaunch_parameters(std::span<const std::wstring> arguments);

// Starts this program again through the shell with "runas"; true when the copy was started.
[[nodiscard]] bool relaunch_elevated(std::span<const std::wstring> arguments);

// Everything main does after the language runtime's start-up. Returns for exit code 0 and ends
// the process itself for any other code.
void run_setup();

} // namespace setup
