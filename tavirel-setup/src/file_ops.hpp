// The file-system steps of the install job and the uninstaller, over Win32 directly so that a
// failure reads as the system's message with its code ("... (os error 5)").
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace setup::files {

// Creates the folder and every missing parent; an existing folder is success.
[[nodiscard]] std::expected<void, std::string> create_folder_all(const std::filesystem::path& folder);

[[nodiscard]] std::expected<void, std::string> delete_file(const std::filesystem::path& file);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING: a rename within one volume.
[[nodiscard]] std::expected<void, std::string> move_replacing(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);

// CopyFileExW without flags: an existing destination is overwritten.
[[nodiscard]] std::expected<void, std::string> copy_overwriting(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);

// Creates or truncates the file and writes all of data.
[[nodiscard]] std::expected<void, std::string> write_whole_file(const std::filesystem::path& file,
                                                                std::string_view data);

// A folder with everything in it; what cannot be removed stays. A link or junction inside is
// removed itself and never entered, so nothing outside the folder is touched (the install folder
// is writable by every user, who could plant one).
void remove_tree(const std::filesystem::path& folder);

// Whether the path itself is a link or junction (not followed).
[[nodiscard]] bool is_link(const std::filesystem::path& path);

// Whether the path's attributes can be read (links followed).
[[nodiscard]] bool exists(const std::filesystem::path& path);

// An existing file that is not a folder (links followed).
[[nodiscard]] bool is_regular_file(const std::filesystem::path& path);

} // namespace setup::files
