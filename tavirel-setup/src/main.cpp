/*
 * Startup of the setup program. It turns the command line and environment into SetupOptions and
 * ProgramArguments, then either starts an elevated copy of itself or hands both records to one
 * mode. The order in run_setup matters: arguments come first because the quiet flag governs each
 * notice, and options come before the elevation test because test mode skips it. State passes
 * between the two processes only through the parameters string, where the relaunch marker stops a
 * chain of copies.
 */
#include "tavirel-setup/src/main.hpp"

#include "build_settings.hpp"
#include "platform/base/command_line.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/process.hpp"
#include "tavirel-setup/src/modes.hpp"
#include "tavirel-setup/src/windows.hpp"

#include <shellapi.h>

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr char missing_folder_notice[] = "Không tìm thấy thư mục cài trên máy này.";
constexpr char admin_notice[] = "Cần quyền quản trị (admin) để cài TavirelPS5 vào Program Files.";

// GetEnvironmentVariableW tells a variable that is set but empty from one that is absent,
// which the C runtime's copy of the environment does not.
std::optional<std::wstring> environment_variable(const wchar_t* name) {
  // A first guess of 64 units including the terminator. A 63-character value fits at once; for a
  // 100-character value the call reports 101, the buffer grows to that, and the next pass returns
  // 100.
  std::wstring value(64, L'\0');
  for (;;) {
    // A successful read of an empty variable also returns 0 and need not touch the last error, so
    // a stale ERROR_ENVVAR_NOT_FOUND would make it look absent.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    // On success the length excludes the terminator, so it is strictly below the buffer size; when
    // the buffer is too small it is the size needed, terminator included.
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    // Loops rather than trusting the second call, since the variable may grow between two reads.
    value.resize(length);
  }
}

} // namespace

// The test root is looked up first, so in test mode no known folder is queried and the result is
// never empty.
std::optional<SetupOptions> build_setup_options() {
  // Present but empty still means test mode, rooted at the current folder.
  if (const auto root = environment_variable(L"TAVIREL_SETUP_ROOT")) return test_setup_options(fs::path(*root));
  const auto program_files = known_folder(KnownFolder::program_files);
  if (!program_files) return std::nullopt;
  const auto desktop = known_folder(KnownFolder::public_desktop);
  if (!desktop) return std::nullopt;
  const auto programs = known_folder(KnownFolder::common_programs);
  if (!programs) return std::nullopt;
  return SetupOptions{.install_dir = *program_files / app_name,
                      .desktop_dir = *desktop,
                      .start_menu_dir = *programs,
                      .registry_key = uninstall_registry_key,
                      .test_mode = false};
}

bool is_elevated() {
  win::Handle token;
  // TOKEN_QUERY is all that GetTokenInformation needs here.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
  return elevation.TokenIsElevated != 0;
}

std::wstring relaunch_parameters(std::span<const std::wstring> arguments) {
  // The marker has to be the first element, because read_arguments recognises it only there.
  std::vector<std::wstring> all{relaunch_marker};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return base::join_arguments(all);
}

bool relaunch_elevated(std::span<const std::wstring> arguments) {
  const auto program = win::running_program_path();
  if (!program) return false;
  const std::wstring parameters = relaunch_parameters(arguments);
  // The returned HINSTANCE is really a status number: above 32 means started, while a declined
  // elevation prompt gives a small error value.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", program->c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  return result > 32;
}

void run_setup() {
  auto split = base::split_command_line(GetCommandLineW());
  // Drops the program name, so that a relaunch marker becomes the front element read_arguments
  // looks at.
  split.erase(split.begin());
  ProgramArguments arguments = read_arguments(std::move(split), std::string(build_settings::default_feed_url));

  auto options = build_setup_options();
  if (!options) {
    if (!arguments.quiet) show_notice(missing_folder_notice);
    ExitProcess(2);
  }

  // The first process does not wait for the elevated copy: once that has started, this one returns
  // and its exit code says nothing about the copy's outcome.
  if (!options->test_mode && !is_elevated()) {
    // A copy that "runas" started without elevation (UAC off for a standard user) would only
    // start another one: it stops here with the notice instead.
    if (arguments.relaunched || !relaunch_elevated(arguments.arguments)) {
      if (!arguments.quiet) show_notice(admin_notice);
    }
    return;
  }

  // Uninstall wins over quiet: with both options given, the uninstaller runs and quiet is only
  // passed on to it.
  if (arguments.uninstall) {
    run_uninstaller(*options, arguments.quiet);
  } else if (arguments.quiet) {
    run_windowless_install(*options, arguments.feed_url, arguments.arguments);
  } else {
    start_window(std::move(*options), std::move(arguments.feed_url));
  }
}

} // namespace setup
