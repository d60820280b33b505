/*
 * Turns Windows error codes and HRESULTs into text for the user. Both kinds are looked up by
 * system_message, which gives an empty string when the system has no words. os_error_text appends
 * the number even then, while com_error_text asks the thread's COM error object first and ends
 * with bare hex.
 */
#include "platform/win/error.hpp"

#include "platform/base/numbers.hpp"
#include "platform/base/utf.hpp"
#include "platform/win/handle.hpp"

#include <oleauto.h>

namespace win {
namespace {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::wstring text(buffer, length);
  LocalFree(buffer);
  // System messages end in a line break, which would split the text from the code appended to it.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  return base::narrow(text);
}

std::string hresult_hex(long hresult) {
  return "0x" + base::hex(static_cast<std::uint32_t>(hresult), 8, base::HexCase::upper);
}

} // namespace

std::string os_error_text(unsigned long code) {
  return system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(GetLastError()); }

std::string com_error_text(long hresult) {
  std::string description;
  ComPtr<IErrorInfo> info;
  // GetErrorInfo also clears the thread's error object, so a second call cannot find the same
  // description.
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text != nullptr) {
      description = base::narrow(std::wstring_view(text, SysStringLen(text)));
      SysFreeString(text);
    }
  }
  if (description.empty()) description = system_message(static_cast<DWORD>(hresult));
  if (description.empty()) return hresult_hex(hresult);
  return description + " (" + hresult_hex(hresult) + ")";
}

} // namespace win
