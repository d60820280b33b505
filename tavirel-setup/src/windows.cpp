/*
 * The Windows side of setup: known folders, notices, folder rights, shortcuts, the uninstall entry
 * and starting the app. Steps that can fail with a reason return it as text in std::expected, and
 * the first failure usually ends the function; the registry values are the exception, as all of
 * them are tried. The path helpers are shared with the uninstaller, so that what is written and
 * what is removed go by the same names.
 */
#include "tavirel-setup/src/windows.hpp"

#include "platform/base/command_line.hpp"
#include "platform/base/numbers.hpp"
#include "platform/base/try.hpp"
#include "platform/base/utf.hpp"
#include "platform/win/error.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/process.hpp"
#include "tavirel-setup/src/file_ops.hpp"

#include <shlobj.h>

#include <vector>

namespace setup {

namespace fs = std::filesystem;

std::optional<fs::path> known_folder(KnownFolder folder) {
  // Indexed by the enum's value, so the order here has to match the order of KnownFolder.
  const KNOWNFOLDERID* ids[] = {&FOLDERID_ProgramFiles, &FOLDERID_PublicDesktop, &FOLDERID_CommonPrograms};
  // The shell allocates the path and the caller has to free it, which this owner does on every
  // return.
  win::CoTaskMem<wchar_t> path;
  const HRESULT result = SHGetKnownFolderPath(*ids[static_cast<int>(folder)], 0, nullptr, path.put());
  if (FAILED(result) || !path) return std::nullopt;
  const std::wstring_view text(path.get());
  // Used only as a test: a path that has no exact UTF-8 form is refused, so later conversions of
  // it lose nothing.
  if (!base::narrow_strict(text)) return std::nullopt;
  return fs::path(text);
}

void show_notice(std::string_view text) {
  // Blocks until the user dismisses the box, so code after a notice, such as the uninstaller's
  // ExitProcess, waits for the click.
  MessageBoxW(nullptr, base::widen(text).c_str(), app_name, MB_OK | MB_ICONINFORMATION);
}

fs::path app_exe_path(const fs::path& folder) { return folder / app_exe_name; }

ShortcutPaths shortcut_paths(const SetupOptions& options) {
  return {.desktop = options.desktop_dir / shortcut_file_name,
          .start_menu = options.start_menu_dir / shortcut_file_name};
}

// --- Folder rights ----------------------------------------------------------------------------

namespace {

// The Users group (S-1-5-32-545) gets Modify, inherited by files and subfolders, applied to what
// is already there, past errors, without success messages.
constexpr const wchar_t* grant_arguments[] = {L"/grant", L"*S-1-5-32-545:(OI)(CI)M", L"/T", L"/C", L"/Q"};

// 5 gives "5", while 0xC0000005 has the top bit set and is written in hexadecimal.
std::string exit_code_text(std::uint32_t code) {
  // Codes with the top bit set are NTSTATUS values, which read better in hexadecimal.
  if ((code & 0x8000'0000u) == 0) return std::to_string(code);
  return "0x" + base::hex(code);
}

} // namespace

std::expected<void, std::string> grant_users_modify(const fs::path& folder) {
  // icacls.exe is started by its full path in the system folder, so no search path decides which
  // program runs.
  const auto system = win::system_folder();
  if (!system) return std::unexpected(win::last_os_error_text());
  std::vector<std::wstring> arguments{folder.native()};
  // icacls expects the folder first and the switches after it. The asterisk marks a SID instead of
  // a name, which matters because the group's name differs between Windows languages.
  arguments.insert(arguments.end(), std::begin(grant_arguments), std::end(grant_arguments));
  // TRY returns early when the program could not be run at all. A program that ran but reported
  // failure is told apart below by its exit code.
  const std::uint32_t code = TRY(win::run_and_wait({.program = *system / L"icacls.exe",
                                                    .arguments = base::join_arguments(arguments),
                                                    .creation_flags = CREATE_NO_WINDOW}));
  if (code != 0) return std::unexpected("icacls.exe exit code: " + exit_code_text(code));
  return {};
}

// --- Shortcuts --------------------------------------------------------------------------------

namespace {

std::unexpected<std::string> com_failure(HRESULT result) { return std::unexpected(win::com_error_text(result)); }

} // namespace

std::expected<void, std::string> create_shortcut(const fs::path& target, const fs::path& link) {
  // The folder has to exist before Save, which creates the file but not its parents.
  if (link.has_parent_path()) TRY(files::create_folder_all(link.parent_path()));

  // Already initialised (or in another apartment) is fine: the shell link is in-process either way.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  win::ComPtr<IShellLinkW> shell_link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(shell_link.put()));
  if (FAILED(result)) return com_failure(result);
  // Guards against a call that reports success yet hands back no object; the same is done for the
  // file interface.
  if (!shell_link) return com_failure(E_POINTER);

  if (result = shell_link->SetPath(target.c_str()); FAILED(result)) return com_failure(result);
  // The app starts in its own folder. A bare file name has no parent, and the working folder is
  // then left unset.
  if (target.has_parent_path())
    if (result = shell_link->SetWorkingDirectory(target.parent_path().c_str()); FAILED(result))
      return com_failure(result);
  // Index 0 is the first icon in the executable.
  if (result = shell_link->SetIconLocation(target.c_str(), 0); FAILED(result)) return com_failure(result);
  if (result = shell_link->SetDescription(app_name); FAILED(result)) return com_failure(result);

  // Up to here the settings live only in memory. The same object also offers IPersistFile, and its
  // Save writes them to disk, replacing an existing link.
  win::ComPtr<IPersistFile> file;
  result = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
  if (FAILED(result)) return com_failure(result);
  if (!file) return com_failure(E_POINTER);
  if (result = file->Save(link.c_str(), TRUE); FAILED(result)) return com_failure(result);
  return {};
}

// --- Uninstall entry --------------------------------------------------------------------------

namespace {

// A path as the user reads it: unpaired surrogates become U+FFFD.
std::wstring display_text(const fs::path& path) { return base::widen(base::narrow(path.native())); }

} // namespace

std::expected<void, std::string> write_uninstall_entry(const SetupOptions& options, std::string_view version,
                                                       std::uint64_t size_bytes) {
  // The quotes keep a path with spaces in one piece, as in "C:\Program Files\App\setup.exe"
  // --uninstall. The quiet form below appends its switch to this same text.
  const std::wstring uninstall = L"\"" + display_text(options.install_dir / setup_exe_name) + L"\" --uninstall";
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"DisplayName", app_name},
      {L"DisplayVersion", base::widen(version)},
      {L"Publisher", publisher_name},
      {L"DisplayIcon", display_text(app_exe_path(options.install_dir)) + L",0"},
      {L"InstallLocation", display_text(options.install_dir)},
      {L"UninstallString", uninstall},
      {L"QuietUninstallString", uninstall + L" --quiet"},
  };
  // The size is shifted from bytes to KiB and rounds down: 5242880 bytes give 5120, and 1023 give
  // 0.
  const std::pair<const wchar_t*, DWORD> numbers[] = {
      {L"NoModify", 1},
      {L"NoRepair", 1},
      {L"EstimatedSize", static_cast<DWORD>(size_bytes >> 10)},  // KiB, low 32 bits
  };

  win::RegKey key;
  // Opens the key if it exists and creates it otherwise, so a reinstall overwrites the old values.
  // Test mode stays in the current user's hive, which needs no administrator rights.
  const LSTATUS status = RegCreateKeyExW(options.test_mode ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                                         options.registry_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_WRITE, nullptr, key.put(), nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected("registry " + std::to_string(status));

  // Every value is attempted; the result names the last one that failed.
  std::expected<void, std::string> result;
  const auto note = [&](LSTATUS written, const wchar_t* name) {
    // A success leaves an earlier failure in place.
    if (written != ERROR_SUCCESS) result = std::unexpected("registry value " + base::narrow(name));
  };
  for (const auto& [name, text] : texts) {
    // The size is in bytes and counts the terminating zero: "1.2" takes (3 + 1) * 2 = 8.
    const auto size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));  // with the terminator
    note(RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size), name);
  }
  for (const auto& [name, number] : numbers) {
    // REG_DWORD is stored lowest byte first, so 5120, or 0x1400, becomes 00 14 00 00.
    const BYTE bytes[4] = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                           static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
    note(RegSetValueExW(key.get(), name, 0, REG_DWORD, bytes, sizeof bytes), name);
  }
  return result;
}

// --- Starting the app -------------------------------------------------------------------------

void open_app_through(const fs::path& explorer, const fs::path& install_dir, const std::function<void()>& close_window) {
  // Explorer opens the app as the shell would. If it cannot start, the window still closes.
  if (!explorer.empty())
    (void)win::start_detached({.program = explorer, .arguments = base::quote_argument(app_exe_path(install_dir).native())});
  // Calling an empty std::function would throw, so a caller may pass none.
  if (close_window) close_window();
}

// When the Windows folder cannot be found, the empty path tells open_app_through to start nothing
// and only close the window.
void open_app(const fs::path& install_dir, const std::function<void()>& close_window) {
  const auto windows = win::windows_folder();
  open_app_through(windows ? *windows / L"explorer.exe" : fs::path(), install_dir, close_window);
}

} // namespace setup
