/*
 * Writes all the data in pieces of at most 1 GiB, advancing by the count WriteFile reports; empty
 * data succeeds without a call.
 */
#include "platform/win/file.hpp"

#include "platform/win/error.hpp"

#include <algorithm>

namespace win {

std::expected<void, std::string> write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), piece, &written, nullptr)) return std::unexpected(last_os_error_text());
    data.remove_prefix(written);
  }
  return {};
}

} // namespace win
