/*
 * Builds the command line and environment block that CreateProcessW takes, and asks Windows for
 * folder and file paths. Both launchers go through start, which returns raw process and thread
 * handles that its caller must close: run_and_wait hands them to Handle objects, start_detached
 * closes them itself. A failed launch or program-path query comes back as the OS error text, while
 * the folder queries and canonical_path give an empty optional. The functions keep no state
 * between calls.
 */
#include "platform/win/process.hpp"

#include "platform/base/command_line.hpp"
#include "platform/base/try.hpp"
#include "platform/win/error.hpp"
#include "platform/win/handle.hpp"

namespace win {
namespace {

// The child's environment block: this process's variables with the extra ones set on top.
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0';) {
      const std::wstring_view text(entry);
      // Searching from index 1 skips a leading '=', so "=C:=C:\x" gives the name "=C:" instead of
      // an empty one.
      const auto equals = text.find(L'=', 1);  // "=C:=C:\x" entries start with '='
      const auto name = text.substr(0, equals);
      bool replaced = false;
      // Names are compared without regard to case, as Windows treats them: an extra "PATH" takes
      // the place of an inherited "Path".
      for (const auto& [extra_name, value] : extra)
        replaced = replaced || CompareStringOrdinal(name.data(), static_cast<int>(name.size()),
                                                    extra_name.data(), static_cast<int>(extra_name.size()),
                                                    TRUE) == CSTR_EQUAL;
      if (!replaced) block.append(text).push_back(L'\0');
      entry += text.size() + 1;
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : extra) block.append(name).append(L"=").append(value).push_back(L'\0');
  // One more null after the last string's own ends the block, so a lone A=1 becomes "A=1\0\0".
  block.push_back(L'\0');
  return block;
}

std::expected<PROCESS_INFORMATION, std::string> start(const ProgramStart& start, bool inherit_handles) {
  // CreateProcessW may write into the command line it is given, so it needs a mutable local
  // string.
  std::wstring line = command_line_of(start);
  std::wstring environment;
  DWORD flags = start.creation_flags;
  if (!start.extra_environment.empty()) {
    environment = environment_block(start.extra_environment);
    // Without this flag CreateProcessW would read the wide block as ANSI text.
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // A null environment or folder makes the child take this process's own. The strings behind the
  // pointers have to live until the call returns.
  if (!CreateProcessW(start.program.c_str(), line.data(), nullptr, nullptr, inherit_handles, flags,
                      environment.empty() ? nullptr : environment.data(),
                      start.working_folder.empty() ? nullptr : start.working_folder.c_str(), &startup, &info))
    return std::unexpected(last_os_error_text());
  return info;
}

std::optional<std::filesystem::path> folder_from(UINT (*query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = query(buffer, MAX_PATH + 1);
  // On success the length leaves out the terminating null; when the buffer is too small it is the
  // size needed. A length above MAX_PATH therefore means that nothing usable was written.
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length));
}

} // namespace

std::wstring command_line_of(const ProgramStart& start) {
  std::wstring line = base::quote_argument(start.program.native());
  // The arguments are appended as they stand, so callers quote them where needed.
  if (!start.arguments.empty()) line += L' ' + start.arguments;
  return line;
}

std::expected<std::uint32_t, std::string> run_and_wait(const ProgramStart& program) {
  const PROCESS_INFORMATION info = TRY(start(program, true));
  const Handle process(info.hProcess);
  const Handle thread(info.hThread);
  if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED)
    return std::unexpected(last_os_error_text());
  DWORD code = 0;
  // The exit code stays readable after the process has ended because its handle is still open.
  if (!GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_os_error_text());
  return code;
}

std::expected<void, std::string> start_detached(const ProgramStart& program) {
  const PROCESS_INFORMATION info = TRY(start(program, false));
  // Closing the handles does not end the child; it only gives up this process's references to it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

std::optional<std::filesystem::path> windows_folder() { return folder_from(GetWindowsDirectoryW); }

std::optional<std::filesystem::path> system_folder() { return folder_from(GetSystemDirectoryW); }

std::expected<std::filesystem::path, std::string> running_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_os_error_text());
    // A path that does not fit is cut and the buffer's full size returned, so only a smaller
    // length proves the path whole. Otherwise the buffer doubles, 260 to 520 to 1040, and the
    // query is repeated.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The file is opened with access 0, since only its name is asked for, and with full sharing so
// that other users' open handles do not get in the way.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too.
  const FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    // On success the length excludes the null and is below the buffer size. Otherwise it is the
    // size needed, and the loop tries again with that much room.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  // "\\?\C:\x" -> "C:\x"; UNC forms ("\\?\UNC\...") keep their prefix.
  if (buffer.starts_with(LR"(\\?\)") && buffer.size() >= 6 && buffer[5] == L':') buffer.erase(0, 4);
  return std::filesystem::path(buffer);
}

} // namespace win
