// Reads the process environment for the layer's settings: through GetEnvironmentVariableW on
// Windows (so values set by the process itself count), getenv elsewhere.
#include "platform/base/utf.hpp"
#include "platform/gpu/environment.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace gpu {
namespace {

std::optional<std::string> lookup_variable(std::string_view name) {
#ifdef _WIN32
  const std::wstring wide_name = base::widen(name);
  std::wstring value(64, L'\0');
  while (true) {
    // A result of 0 means either an empty variable or a failure, so the error code is cleared
    // first to tell them apart.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      value.clear();
      break;
    }
    // On success the length excludes the terminator; when the buffer is too small it includes it.
    // A value of 100 characters first gives 101, then fits and gives 100. Looping also covers a
    // value that grows between calls.
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.assign(length, L'\0');
  }
  return base::narrow_strict(value);
#else
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  const std::string_view text(value);
  // Walks the whole value one code point at a time; a single malformed sequence makes the variable
  // count as absent.
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = base::decode_utf8_at(text, at);
    if (!decoded.code_point) return std::nullopt;
    at += decoded.length;
  }
  return std::string(text);
#endif
}

}  // namespace

EnvironmentSettings read_environment_settings() { return environment_settings_from(lookup_variable); }

}  // namespace gpu
