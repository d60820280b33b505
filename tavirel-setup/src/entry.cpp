// The language runtime's part of start-up: a stack-overflow handler with room to run, the first
// thread named "main", then the setup itself.
#include "tavirel-setup/src/main.hpp"

#include <windows.h>

namespace {

LONG CALLBACK on_stack_overflow(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
    TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
  return EXCEPTION_CONTINUE_SEARCH;
}

void name_this_thread() {
  // SetThreadDescription is looked up at run time: older Windows 10 builds lack it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription"))))
      set(GetCurrentThread(), L"main");
  }
}

} // namespace

int main() {
  AddVectoredExceptionHandler(1, on_stack_overflow);
  ULONG guarantee = 20 * 1024;
  SetThreadStackGuarantee(&guarantee);
  name_this_thread();
  setup::run_setup();
  return 0;
}
