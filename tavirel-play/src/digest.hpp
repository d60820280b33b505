// The digest of an installed or downloaded file, as the manifest states it: SHA-256 of the whole
// file as 64 lower-case hexadecimal characters. Used by the download plan and the install job.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace play {

// None when the file cannot be opened or read. Others may read, write and delete the file while
// it is hashed; it is read through one 1 MiB buffer.
[[nodiscard]] std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

} // namespace play
