// The Windows operations the setup calls: known folders, the information box, the fixed names
// inside the install folder, the folder rights grant, shell shortcuts, the uninstall entry, and
// starting the installed app. Plain functions; none keeps state between calls.
#pragma once
#include "tavirel-setup/src/options.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace setup {

inline constexpr wchar_t app_name[] = L"TavirelPS5";
inline constexpr wchar_t app_exe_name[] = L"TavirelPS5.exe";
inline constexpr wchar_t setup_exe_name[] = L"TavirelPS5-Setup.exe";
inline constexpr wchar_t shortcut_file_name[] = L"TavirelPS5.lnk";
inline constexpr wchar_t publisher_name[] = L"Ostrelin";

enum class KnownFolder { program_files = 0, public_desktop = 1, common_programs = 2 };

// SHGetKnownFolderPath; none when the folder cannot be found or its path is not valid UTF-16.
[[nodiscard]] std::optional<std::filesystem::path> known_folder(KnownFolder folder);

// An information box captioned "TavirelPS5" without an owner window; returns when it is closed.
void show_notice(std::string_view text);

// folder\TavirelPS5.exe. Path arithmetic only.
[[nodiscard]] std::filesystem::path app_exe_path(const std::filesystem::path& folder);

struct ShortcutPaths {
  std::filesystem::path desktop;
  std::filesystem::path start_menu;
};
// The two links, Desktop first. Path arithmetic only.
[[nodiscard]] ShortcutPaths shortcut_paths(const SetupOptions& options);

// Runs the system's icacls.exe to give the Users group Modify rights on the folder, and waits.
[[nodiscard]] std::expected<void, std::string> grant_users_modify(const std::filesystem::path& folder);

// A shell link to target saved at link (missing parent folders are created). Initialises COM
// as a single-threaded apartment on the calling thread and leaves it so.
[[nodiscard]] std::expected<void, std::string> create_shortcut(const std::filesystem::path& target,
                                                               const std::filesystem::path& link);

// The ten values of the uninstall entry under options.registry_key (HKCU in test mode, else HKLM);
// other values under the key stay as they are.
[[nodiscard]] std::expected<void, std::string> write_uninstall_entry(const SetupOptions& options,
                                                                     std::string_view version,
                                                                     std::uint64_t size_bytes);

// Starts the installed app through the system's explorer.exe without waiting, then closes the
// setup window through close_window, also when Explorer cannot be started.
void open_app(const std::filesystem::path& install_dir, const std::function<void()>& close_window);

// open_app with the Explorer program given instead of the Windows folder's explorer.exe, so that
// tests can watch what it is started with and make it fail to start. An empty path starts nothing.
void open_app_through(const std::filesystem::path& explorer, const std::filesystem::path& install_dir,
                      const std::function<void()>& close_window);

} // namespace setup
