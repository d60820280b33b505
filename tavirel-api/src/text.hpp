// Debug quoting of input shown in the HTTP client's error texts (and the feed check's).
// Platform-free.
#pragma once
#include <string>
#include <string_view>

namespace api {

// Debug quoting of input shown in error texts: "a\"b\\c\n", with \u{..} for other
// non-printable characters and combining marks. Invalid UTF-8 shows as U+FFFD.
[[nodiscard]] std::string debug_quoted(std::string_view text);

[[nodiscard]] bool is_printable(char32_t c);
[[nodiscard]] bool is_grapheme_extend(char32_t c);

} // namespace api
