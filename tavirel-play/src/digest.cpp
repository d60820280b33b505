#include "tavirel-play/src/digest.hpp"

#include "platform/base/numbers.hpp"
#include "platform/win/handle.hpp"
#include "tavirel-play/src/sha256.hpp"

#include <vector>

namespace play {

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  const win::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  auto sha = Sha256::start();
  if (!sha) return std::nullopt;

  // One buffer for the whole file: large files hash in constant memory.
  constexpr DWORD buffer_size = 1 << 20;
  std::vector<std::uint8_t> buffer(buffer_size);
  while (true) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), buffer_size, &read, nullptr)) {
      const DWORD error = GetLastError();
      // The end of a pipe's data reads as the end of the file.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      return std::nullopt;
    }
    if (read == 0) break;
    if (!sha->add(std::span(buffer.data(), read))) return std::nullopt;
  }
  const auto digest = sha->finish();
  if (!digest) return std::nullopt;
  return base::hex_bytes(*digest);
}

} // namespace play
