/*
 * Removes an installation: the program files, both shortcuts, the registry key and finally the
 * folder. The check for a running app comes before any other removal, so a refusal leaves the
 * installation in place. A running program cannot delete its own file, so when the uninstaller was
 * started from inside the install folder it spares itself and leaves the folder to a detached
 * cmd.exe that acts after it has ended. Quiet mode skips the question and the notices but takes
 * the same steps.
 */
#include "tavirel-setup/src/uninstaller.hpp"

#include "platform/base/utf.hpp"
#include "tavirel-setup/src/file_ops.hpp"
#include "tavirel-setup/src/modes.hpp"
#include "tavirel-setup/src/windows.hpp"

#include <windows.h>

#include <algorithm>
#include <optional>

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr char question[] = "Gỡ TavirelPS5 khỏi máy này?\nTài khoản và cài đặt của bạn vẫn được giữ lại.";
constexpr wchar_t question_caption[] = L"Gỡ TavirelPS5";
constexpr char in_use_notice[] = "TavirelPS5 đang mở. Tắt app rồi gỡ lại nhé.";
constexpr char removed_notice[] = "Đã gỡ TavirelPS5 khỏi máy.";
constexpr wchar_t removal_variable[] = L"TAVIREL_UNINSTALL_FOLDER";

// Any answer but Yes counts as no, including the 0 that MessageBoxW returns when it cannot show
// the box.
bool confirmed() {
  const std::wstring text = base::widen(question);
  return MessageBoxW(nullptr, text.c_str(), question_caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

} // namespace

// A file left at gone_path by an earlier run is cleared first.
bool in_use_probe(const fs::path& app_exe, const fs::path& gone_path) {
  (void)files::delete_file(gone_path);
  // Any failed rename counts as in use, which is why run_uninstaller probes only an executable
  // that exists.
  if (!files::move_replacing(app_exe, gone_path)) return true;
  // The delete decides. If it fails, the file is renamed back so that the app keeps its usual
  // path.
  if (files::delete_file(gone_path)) return false;
  (void)files::move_replacing(gone_path, app_exe);
  return true;
}

// Three pings a second apart make the wait. The single '&' runs rd whatever ping returned.
win::ProgramStart delayed_removal_command(const fs::path& system_folder, const fs::path& install_dir) {
  // /d skips AutoRun commands and /v:off keeps '!' literal. cmd.exe expands the variable once
  // and does not scan the value again, and inside the quotes '&', '|', '<', '>', '^' and '(' of
  // the path are plain characters.
  return {.program = system_folder / L"cmd.exe",
          .arguments = std::wstring(L"/d /v:off /c ping -n 3 127.0.0.1 >nul & rd /s /q \"%") + removal_variable + L"%\"",
          .creation_flags = CREATE_NO_WINDOW,
          // Not the current folder, which may lie inside the folder to remove.
          .working_folder = system_folder,
          .extra_environment = {{removal_variable, install_dir.native()}}};
}

void delayed_folder_removal(const fs::path& install_dir) {
  const auto system = win::system_folder();
  if (!system) return;
  (void)win::start_detached(delayed_removal_command(*system, install_dir));
}

bool lies_inside(const fs::path& path, const fs::path& base) {
  auto base_end = base.end();
  // A trailing separator adds an empty last component; it names no folder of its own.
  if (base.has_relative_path() && !base.has_filename()) --base_end;
  // Whole components are compared, so C:\A\Bc is not inside C:\A\B, while C:\A\B itself is. A path
  // shorter than base stops early and gives false.
  return std::mismatch(base.begin(), base_end, path.begin(), path.end()).first == base_end;
}

void run_uninstaller(const SetupOptions& options, bool quiet) {
  if (!quiet && !confirmed()) return;

  const fs::path app = app_exe_path(options.install_dir);
  const fs::path gone = options.install_dir / (std::wstring(app_exe_name) + L".gone");
  if (files::exists(app) && in_use_probe(app, gone)) {
    if (!quiet) show_notice(in_use_notice);
    // Exit code 1 is what tells a quiet caller that nothing was uninstalled.
    ExitProcess(1);
  }

  const ShortcutPaths links = shortcut_paths(options);
  (void)files::delete_file(links.desktop);
  (void)files::delete_file(links.start_menu);
  // The hive has to be chosen as in write_uninstall_entry, or the entry would stay behind.
  RegDeleteTreeW(options.test_mode ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, options.registry_key.c_str());

  std::optional<fs::path> running_program;
  if (const auto program = win::running_program_path()) running_program = win::canonical_path(*program);

  std::error_code error;
  // The error_code overloads do not throw. A folder that cannot be opened or read further just
  // ends the loop.
  for (fs::directory_iterator it(options.install_dir, error), end; !error && it != end; it.increment(error)) {
    const fs::path entry = options.install_dir / it->path().filename();
    // Canonical forms are compared, so that two spellings of one path still match.
    if (win::canonical_path(entry) == running_program) continue;
    std::error_code ignored;
    if (fs::is_directory(entry, ignored))
      files::remove_tree(entry);
    else
      (void)files::delete_file(entry);
  }

  const bool program_inside =
      running_program && lies_inside(*running_program, win::canonical_path(options.install_dir).value_or(options.install_dir));
  // RemoveDirectoryW removes only an empty folder, so it would fail while the running program is
  // still in there.
  if (program_inside)
    delayed_folder_removal(options.install_dir);
  else
    RemoveDirectoryW(options.install_dir.c_str());

  if (!quiet) show_notice(removed_notice);
}

} // namespace setup
