// Text conversions between UTF-8 (the program's own texts) and UTF-16 (Windows' texts).
// Platform-free: a std::wstring holds UTF-16 code units, one per element, on every platform.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// UTF-8 to UTF-16; each invalid sequence becomes U+FFFD.
[[nodiscard]] std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8 for display: each unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// UTF-16 to UTF-8, or none when the text holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> narrow_strict(std::wstring_view utf16);

struct DecodedUtf8 {
  std::optional<char32_t> code_point;  // none for an invalid sequence
  std::size_t length = 1;              // bytes taken: the sequence, or its maximal invalid subpart
};

// The UTF-8 sequence that starts at byte `at` (which must be inside the text).
[[nodiscard]] DecodedUtf8 decode_utf8_at(std::string_view text, std::size_t at);

// Bytes read as UTF-8, each maximal invalid subpart replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

} // namespace base
