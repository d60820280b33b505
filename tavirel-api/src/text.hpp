// Text helpers of the HTTP client, platform-free: debug quoting of input shown in error texts,
// Unicode white space, and the strict number forms that URLs, status lines and chunk sizes use.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Debug quoting of input shown in error texts: "a\"b\\c\n", with \u{..} for other
// non-printable characters and combining marks. Invalid UTF-8 shows as U+FFFD.
[[nodiscard]] std::string debug_quoted(std::string_view text);

namespace api_text {

[[nodiscard]] bool is_printable(char32_t c);
[[nodiscard]] bool is_grapheme_extend(char32_t c);

// The text without the Unicode white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The words between runs of Unicode white space; no empty words.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

[[nodiscard]] std::string ascii_lower(std::string_view text);

// Digits with an optional leading '+'; nothing else (no blanks, no '-', no empty text), and the
// value must fit.
[[nodiscard]] std::optional<std::uint16_t> parse_decimal_u16(std::string_view text);
[[nodiscard]] std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
// The same with hexadecimal digits of either case.
[[nodiscard]] std::optional<std::uint64_t> parse_hex_u64(std::string_view text);

} // namespace api_text
