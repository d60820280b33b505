// The one way a broken invariant ends the process: the text goes to the debugger output and to
// standard error, then the process ends at once (no unwinding, no exit handlers, no message box).
#pragma once
#include <string_view>

namespace base {

[[noreturn]] void fatal(std::string_view text);

} // namespace base
