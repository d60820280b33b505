// The manifest's signature: ECDSA on P-256 with SHA-256 over the exact body bytes, checked
// with Windows CNG against a public key given as the hexadecimal uncompressed point
// (04, X, Y). Any fault of the key, the text or the signature reads as "does not match".
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace play {

// Whether signature (r then s, 32 bytes each, big-endian) signs message for the key. A
// signature of any other length than 64 bytes does not.
[[nodiscard]] bool verify_p256_sha256(std::string_view message, std::span<const std::uint8_t> signature,
                                      std::string_view public_key_hex);

// The signature file's body (canonical Base64, trimmed) checked against the manifest body.
[[nodiscard]] bool manifest_signature_matches(std::string_view manifest_body, std::string_view signature_body,
                                              std::string_view public_key_hex);

} // namespace play
