// Modes that are not built yet: a start in them ends at once with exit code 0.
#include "tavirel-setup/src/modes.hpp"

#include <windows.h>

void run_uninstaller(const SetupOptions&, bool) {}

void run_windowless_install(const SetupOptions&, const std::string&, const std::vector<std::wstring>&) {
  ExitProcess(0);
}

void start_window(SetupOptions, std::string) {}
