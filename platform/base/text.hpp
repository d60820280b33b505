// Small text helpers over UTF-8 text that every package shares: Unicode white space, trimming,
// ASCII lower-casing and splitting. Platform-free; results borrow from their input where they can.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The Unicode property White_Space.
[[nodiscard]] bool is_white_space(char32_t c);

// The text without the Unicode white space at either end. Bytes that are not UTF-8 count as
// text, never as white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The words between runs of Unicode white space; no empty words.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// A-Z turned into a-z; every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// The pieces between the separators, empty ones included: "a..b" gives "a", "", "b" and an
// empty text gives one empty piece.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text, char separator);

} // namespace base
