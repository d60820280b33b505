// Writing to an open file handle (WriteFile), in pieces that fit its 32-bit length.
#pragma once
#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

namespace win {

// Writes all of data at the file's position; a failure is the OS error text.
[[nodiscard]] std::expected<void, std::string> write_all(HANDLE file, std::string_view data);

} // namespace win
