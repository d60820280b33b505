// Text helpers of the feed check: trimming by the Unicode White_Space property, which the
// manifest's texts and the signature file are read with. Platform-free; works on UTF-8.
#pragma once
#include <string_view>

// Whether the code point has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t code_point);

// The text without White_Space characters at either end. An invalid UTF-8 sequence at an end
// is not white space and stops the trimming there.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
