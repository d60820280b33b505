// The strict Base64 decoder of the signature file: the standard alphabet (RFC 4648 section 4)
// in canonical form only, so that one signature has exactly one accepted text.
// Platform-free.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace play {

// Decodes canonical standard Base64: a multiple of four characters, "=" padding only where it
// completes the last group, no white space inside, and zero in the low bits of the last
// character that carry no data. Anything else gives none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64_canonical(std::string_view text);

// The signature file's body read as UTF-8 (invalid sequences replaced), trimmed of white space
// at both ends, and decoded as canonical Base64. The length is not judged here.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_signature_text(std::string_view body);

} // namespace play
