#include "tavirel-setup/src/file_ops.hpp"

#include "platform/win/error.hpp"
#include "platform/win/handle.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace files {
namespace {

std::expected<void, std::string> checked(BOOL ok) {
  if (!ok) return std::unexpected(win::last_os_error_text());
  return {};
}

// The attributes of the final target: GetFileAttributesW would describe a link itself.
std::optional<BY_HANDLE_FILE_INFORMATION> file_information(const fs::path& path) {
  const win::FileHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  return information;
}

} // namespace

std::expected<void, std::string> create_folder_all(const fs::path& folder) {
  // Walk up to the first folder that exists, then create downwards.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) break;
    missing.push_back(at);
    if (at == at.parent_path() || at == at.root_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(it->c_str(), nullptr)) {
      const DWORD error = GetLastError();
      const DWORD attributes = GetFileAttributesW(it->c_str());
      const bool is_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
      if (error != ERROR_ALREADY_EXISTS || !is_folder) return std::unexpected(win::os_error_text(error));
    }
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(win::last_os_error_text());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win::os_error_text(ERROR_ALREADY_EXISTS));
  return {};
}

std::expected<void, std::string> delete_file(const fs::path& file) { return checked(DeleteFileW(file.c_str())); }

std::expected<void, std::string> move_replacing(const fs::path& from, const fs::path& to) {
  return checked(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
}

std::expected<void, std::string> copy_overwriting(const fs::path& from, const fs::path& to) {
  return checked(CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, 0));
}

std::expected<void, std::string> write_whole_file(const fs::path& file, std::string_view data) {
  const win::FileHandle handle(
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return std::unexpected(win::last_os_error_text());
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle.get(), data.data(), chunk, &written, nullptr)) return std::unexpected(win::last_os_error_text());
    data.remove_prefix(written);
  }
  return {};
}

void remove_tree(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

bool exists(const fs::path& path) { return file_information(path).has_value(); }

bool is_regular_file(const fs::path& path) {
  const auto information = file_information(path);
  return information && !(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace files
