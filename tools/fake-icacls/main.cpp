// Stands in for the system's icacls.exe in tests. Left alone it behaves like Wine's own stub:
// changes nothing, prints nothing, exits with 0. A test steers it through two variables:
//   TAVIREL_FAKE_ICACLS_EXIT  exit code, decimal or 0x-prefixed hexadecimal
//   TAVIREL_FAKE_ICACLS_LOG   file that receives the arguments (as the C runtime split them,
//                             without the program name), one per line in UTF-8
#include "platform/base/utf.hpp"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Decimal, or hexadecimal after "0x"; none when the text is not a 32-bit number.
std::optional<std::uint32_t> parse_exit_code(std::wstring_view text) {
  unsigned base = 10;
  if (text.starts_with(L"0x") || text.starts_with(L"0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    unsigned digit = 0;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    else if (base == 16 && c >= L'A' && c <= L'F') digit = c - L'A' + 10;
    else return std::nullopt;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  if (const auto log_path = environment_variable(L"TAVIREL_FAKE_ICACLS_LOG")) {
    std::ofstream log(std::filesystem::path(*log_path), std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) log << base::narrow(argv[i]) << '\n';
  }
  std::uint32_t code = 0;
  if (const auto text = environment_variable(L"TAVIREL_FAKE_ICACLS_EXIT"))
    code = parse_exit_code(*text).value_or(0);
  // ExitProcess carries all 32 bits, also codes with the top bit set.
  ExitProcess(code);
}
