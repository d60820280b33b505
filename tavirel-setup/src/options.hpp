// What the setup is told at start: the paths record shared by every mode, and the options read
// from the command line. Platform-free: no Windows header, so it is tested on every build.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace setup {

// Where the setup installs, links and registers the app. Built once by main and handed on by copy.
struct SetupOptions {
  std::filesystem::path install_dir;
  std::filesystem::path desktop_dir;
  std::filesystem::path start_menu_dir;
  std::wstring registry_key;  // the uninstall entry's key under the hive that test_mode picks
  bool test_mode = false;     // current-user hive, no elevation, a failed rights grant ignored
};

inline constexpr wchar_t uninstall_registry_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavirelPS5";
inline constexpr wchar_t test_registry_key[] = L"Software\\TavirelSetupTrial\\TavirelPS5";

// The options under the test root R: R\app, R\desktop, R\start and the trial key.
[[nodiscard]] SetupOptions test_setup_options(const std::filesystem::path& root);

// An elevated copy is started with this marker in front of the caller's arguments, so that a copy
// that still is not elevated stops instead of relaunching itself again.
inline constexpr wchar_t relaunch_marker[] = L"--elevated-copy";

struct ProgramArguments {
  std::vector<std::wstring> arguments;  // without the program name and the relaunch marker
  bool relaunched = false;              // the marker came first
  bool quiet = false;
  bool uninstall = false;
  std::string feed_url;                 // the argument after the first "--feed", else the default
};

// Reads the arguments that follow the program name. Options match whole arguments exactly;
// everything else is ignored ("--no-desktop" is the windowless install's to read).
[[nodiscard]] ProgramArguments read_arguments(std::vector<std::wstring> arguments, std::string default_feed_url);

} // namespace setup
