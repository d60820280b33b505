/*
 * Checks a detached ECDSA P-256 signature: the signature text is decoded, the message is hashed,
 * the hexadecimal key becomes a CNG key, and CNG judges the three together. A step that fails ends
 * the check with false, so a caller cannot tell a bad key from a bad signature.
 */
#include "tavirel-play/src/signature.hpp"

#include "tavirel-play/src/base64.hpp"
#include "tavirel-play/src/sha256.hpp"

#include <cstring>
#include <optional>
#include <vector>

namespace play {
namespace {

using Key = win::Unique<BCRYPT_KEY_HANDLE, BCryptDestroyKey>;

constexpr std::size_t coordinate_size = 32;

std::optional<std::vector<std::uint8_t>> bytes_from_hex(std::string_view hex) {
  // With an even length, hex[i + 1] below stays inside the text.
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4f", high is 4 and low is 15, which gives 0x4f = 79.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

// BCryptImportKeyPair of a BCRYPT_ECCPUBLIC_BLOB: the blob header, then X and Y.
Key import_public_key(BCRYPT_ALG_HANDLE algorithm, std::string_view public_key_hex) {
  const auto point = bytes_from_hex(public_key_hex);
  // One tag byte and two 32-byte coordinates make 65 bytes, so the key text has 130 digits. An
  // empty Key reports the refusal.
  if (!point || point->size() != 1 + 2 * coordinate_size || (*point)[0] != 0x04) return {};
  std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB));
  const BCRYPT_ECCKEY_BLOB header{.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC, .cbKey = coordinate_size};
  std::memcpy(blob.data(), &header, sizeof header);
  // The blob has no place for the 0x04 tag, so the copy starts after it: 8 header bytes and 64
  // coordinate bytes give 72.
  blob.insert(blob.end(), point->begin() + 1, point->end());
  Key key;
  if (!BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(), blob.data(),
                                          static_cast<ULONG>(blob.size()), 0)))
    return {};
  return key;
}

} // namespace

bool verify_p256_sha256(std::string_view message, std::span<const std::uint8_t> signature,
                        std::string_view public_key_hex) {
  if (signature.size() != 2 * coordinate_size) return false;

  auto sha = Sha256::start();
  if (!sha || !sha->add(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()))) return false;
  const auto digest = sha->finish();
  if (!digest) return false;

  Algorithm algorithm;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
    return false;
  // Declared after algorithm, so the key is destroyed before its provider is closed.
  const Key key = import_public_key(algorithm.get(), public_key_hex);
  if (!key) return false;
  // CNG takes the fixed form r || s, as the feed carries it.
  return BCRYPT_SUCCESS(BCryptVerifySignature(key.get(), nullptr, const_cast<PUCHAR>(digest->data()),
                                              static_cast<ULONG>(digest->size()), const_cast<PUCHAR>(signature.data()),
                                              static_cast<ULONG>(signature.size()), 0));
}

bool manifest_signature_matches(std::string_view manifest_body, std::string_view signature_body,
                                std::string_view public_key_hex) {
  // Empty when the text does not decode; the && below then keeps it from being dereferenced.
  const auto signature = decode_signature_text(signature_body);
  return signature && verify_p256_sha256(manifest_body, *signature, public_key_hex);
}

} // namespace play
