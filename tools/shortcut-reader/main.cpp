// shortcut-reader LINK: prints a shell link's target, working folder, icon location, icon index
// and description, one per line in UTF-8, as IShellLinkW reads them back. For the end-to-end tests.
#include "platform/base/command_line.hpp"
#include "platform/base/utf.hpp"
#include "tools/test-support/shell_link.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void print_line(const std::wstring& text) { std::printf("%s\n", base::narrow(text).c_str()); }

} // namespace

int main() {
  const auto arguments = base::split_command_line(GetCommandLineW());
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: shortcut-reader LINK\n");
    return 2;
  }
  const auto link = test_support::read_link(arguments[1]);
  if (!link) {
    std::fprintf(stderr, "%s\n", link.error().c_str());
    return 1;
  }
  print_line(link->path);
  print_line(link->working_folder);
  print_line(link->icon);
  std::printf("%d\n", link->icon_index);
  print_line(link->description);
  return 0;
}
