// The pieces of the uninstaller that are worth naming on their own. run_uninstaller itself is
// declared with the other modes.
#pragma once
#include "platform/win/process.hpp"

#include <filesystem>

namespace setup {

// Whether the app is running: its executable can be renamed and the renamed file deleted only
// when it is not (a running program can be renamed but not deleted). When it is not in use, the
// executable is gone afterwards.
[[nodiscard]] bool in_use_probe(const std::filesystem::path& app_exe, const std::filesystem::path& gone_path);

// The command that removes the install folder once this program has ended: cmd.exe waits about
// two seconds, then removes the folder. The folder's path reaches cmd.exe through an environment
// variable inside quotes, never as command text, so no character of it can act as syntax.
[[nodiscard]] win::ProgramStart delayed_removal_command(const std::filesystem::path& system_folder,
                                                        const std::filesystem::path& install_dir);

// Starts delayed_removal_command without waiting; a failure to start is ignored.
void delayed_folder_removal(const std::filesystem::path& install_dir);

// Whether the components of base are a prefix of the components of path (case-sensitive).
[[nodiscard]] bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& base);

} // namespace setup
