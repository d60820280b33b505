/*
 * Wraps Win32 file calls so that a failure comes back as the system's own message instead of an
 * exception. The operations that change files return that message through std::expected, while
 * remove_tree works as far as it can and reports nothing. Links are treated in two ways:
 * file_information opens the path and so follows them, which exists and is_regular_file rely on,
 * whereas remove_tree and is_link read the attributes of the path itself.
 */
#include "tavirel-setup/src/file_ops.hpp"

#include "platform/win/error.hpp"
#include "platform/win/file.hpp"
#include "platform/win/handle.hpp"

#include <optional>

namespace fs = std::filesystem;

namespace setup::files {
namespace {

// Pass the API call directly as the argument: the error text is read from the thread's last error,
// which another Win32 call in between could overwrite.
std::expected<void, std::string> checked(BOOL ok) {
  if (!ok) return std::unexpected(win::last_os_error_text());
  return {};
}

// The attributes of the final target: GetFileAttributesW would describe a link itself.
std::optional<BY_HANDLE_FILE_INFORMATION> file_information(const fs::path& path) {
  // Access 0 asks for metadata only, so a file in use by another program can still be examined.
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened. A link whose target is
  // missing fails here and so counts as not existing.
  const win::FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  return information;
}

} // namespace

// CreateDirectoryW for the folder and each missing ancestor, top down. A path that exists but is
// not a folder fails with the error CreateDirectoryW gives for it.
std::expected<void, std::string> create_folder_all(const fs::path& folder) {
  // The empty path is success because it ends the recursion for relative paths: for "a\b" with
  // neither present, the parent "a" is created first, then "a\b" is tried again.
  if (folder.empty() || CreateDirectoryW(folder.c_str(), nullptr)) return {};
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
    const fs::path parent = folder.parent_path();
    // A root is its own parent, so a missing drive would otherwise recurse without end.
    if (parent == folder) return std::unexpected(win::os_error_text(error));
    if (auto created = create_folder_all(parent); !created) return created;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
    error = GetLastError();
  }
  // The error code alone does not settle it: ERROR_ALREADY_EXISTS is also given when a file has
  // that name. Only a real folder turns the failure into success.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return std::unexpected(win::os_error_text(error));
}

std::expected<void, std::string> delete_file(const fs::path& file) { return checked(DeleteFileW(file.c_str())); }

std::expected<void, std::string> move_replacing(const fs::path& from, const fs::path& to) {
  return checked(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
}

std::expected<void, std::string> copy_overwriting(const fs::path& from, const fs::path& to) {
  return checked(CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0));
}

std::expected<void, std::string> write_whole_file(const fs::path& file, std::string_view data) {
  // CREATE_ALWAYS empties an existing file before the first byte is written, so a failed write
  // does not leave the old content behind.
  const win::FileHandle handle(
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(win::last_os_error_text());
  return win::write_all(handle.get(), data);
}

void remove_tree(const fs::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(folder.c_str());
    return;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link to a folder: Windows removes it as a folder, Wine's links to Unix folders as files.
    if (!RemoveDirectoryW(folder.c_str())) DeleteFileW(folder.c_str());
    return;
  }
  // Listed by hand: std::filesystem::remove_all of MinGW's libstdc++ walks into junctions.
  WIN32_FIND_DATAW entry;
  if (const win::FindHandle find(FindFirstFileW((folder / L"*").c_str(), &entry)); find) {
    do {
      const std::wstring_view name(entry.cFileName);
      // "." would lead back into this same folder and "..", worse, up into its parent.
      if (name != L"." && name != L"..") remove_tree(folder / name);
    } while (FindNextFileW(find.get(), &entry));
  }
  // Fails while something is left inside, so an entry that could not be removed also keeps the
  // folders above it.
  RemoveDirectoryW(folder.c_str());
}

bool is_link(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool exists(const fs::path& path) { return file_information(path).has_value(); }

bool is_regular_file(const fs::path& path) {
  const auto information = file_information(path);
  return information && !(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace setup::files
