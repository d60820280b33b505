// Holds a Wine prefix's session open for a whole test run (cmake/test-display starts it before
// the first test and ends it after the last). Wine starts its system processes and the desktop
// process with the standard error of the program that needs them first; when that is a test,
// they keep the test's output pipe open and CTest waits for them. Started from the test run's
// set-up with no output of its own, this program is that first one. It makes the desktop,
// writes the ready file named by its argument and waits until it is ended.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  // The first window of the process brings up the desktop.
  HWND window = CreateWindowExW(0, L"STATIC", L"wine session", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (argc > 1) {
    HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  if (window) DestroyWindow(window);
  return 0;
}
