// Windows command lines: splitting by the rules of the Microsoft C runtime (how a program's
// argv is built from its command line), and quoting that those rules split back exactly.
// Platform-free: texts are UTF-16 code units in std::wstring.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Splits a whole command line; the first element is the program name, read by its own rule
// (quotes group, backslashes are plain characters).
[[nodiscard]] std::vector<std::wstring> split_command_line(std::wstring_view line);

// One argument as the C runtime reads it back: unchanged when it needs nothing, else in
// double quotes with quotes and the backslashes before them escaped.
[[nodiscard]] std::wstring quote_argument(std::wstring_view argument);

// Arguments quoted with quote_argument and joined by single spaces.
[[nodiscard]] std::wstring join_arguments(std::span<const std::wstring> arguments);

} // namespace base
