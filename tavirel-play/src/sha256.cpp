#include "tavirel-play/src/sha256.hpp"

#include "tavirel-play/src/update.hpp"

#include <string>
#include <vector>

namespace cng {

std::optional<Sha256> Sha256::start() {
  Algorithm algorithm;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return std::nullopt;
  Hash hash;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0))) return std::nullopt;
  return Sha256(std::move(algorithm), std::move(hash));
}

bool Sha256::add(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  return BCRYPT_SUCCESS(BCryptHashData(m_hash.get(), const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0));
}

std::optional<Digest> Sha256::finish() {
  Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(m_hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
    return std::nullopt;
  return digest;
}

} // namespace cng

std::optional<std::string> file_sha256_hex(const std::filesystem::path& path) {
  // Others may read, write and delete the file while it is hashed.
  const win::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  auto sha = cng::Sha256::start();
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

  constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : *digest) {
    text += hex[byte >> 4];
    text += hex[byte & 0x0F];
  }
  return text;
}
