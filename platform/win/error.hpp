// Error texts for operating-system and COM failures, in the forms the user sees:
//   "The system cannot find the file specified. (os error 2)"
//   "Class not registered (0x80040154)", or "0x80040154" when nothing describes it.
#pragma once
#include <string>

namespace win {

[[nodiscard]] std::string os_error_text(unsigned long code);

// os_error_text of GetLastError().
[[nodiscard]] std::string last_os_error_text();

// Prefers the description attached to the calling thread's COM error object, then the
// system's message for the HRESULT.
[[nodiscard]] std::string com_error_text(long hresult);

} // namespace win
