/*
 * Builds one newline-ended line, sends it to each output and exits with code 3.
 */
#include "platform/base/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace base {

void fatal(std::string_view text) {
  std::string line(text);
  line += '\n';
#ifdef _WIN32
  OutputDebugStringA(line.c_str());
#endif
  std::fwrite(line.data(), 1, line.size(), stderr);
  // _Exit may skip flushing stdio buffers, so this must come first.
  std::fflush(stderr);
  std::_Exit(3);
}

} // namespace base
