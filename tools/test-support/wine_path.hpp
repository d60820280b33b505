// Paths that host-side scripts and CTest hand to Windows test programs are Unix paths; Wine
// shows the Unix root as drive Z.
#pragma once
#include "platform/base/utf.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// "/a/b" as "Z:\a\b".
[[nodiscard]] inline std::filesystem::path wine_path(std::string_view unix_path) {
  std::wstring path = L"Z:" + base::widen(unix_path);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return std::filesystem::path(path);
}

} // namespace test_support
