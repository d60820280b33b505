// shortcut-reader LINK: prints a shell link's target, working folder, icon location, icon index
// and description, one per line in UTF-8, as IShellLinkW reads them back. For the end-to-end tests.
#include "platform/base/command_line.hpp"
#include "platform/win/error.hpp"
#include "platform/win/handle.hpp"
#include "platform/base/utf.hpp"

#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

void print_line(const wchar_t* text) { std::printf("%s\n", base::narrow(text).c_str()); }

} // namespace

int main() {
  const auto arguments = base::split_command_line(GetCommandLineW());
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: shortcut-reader LINK\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  win::ComPtr<IShellLinkW> link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(link.put()));
  win::ComPtr<IPersistFile> file;
  if (SUCCEEDED(result)) result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
  if (SUCCEEDED(result)) result = file->Load(arguments[1].c_str(), STGM_READ);
  if (FAILED(result)) {
    std::fprintf(stderr, "%s\n", win::com_error_text(result).c_str());
    return 1;
  }
  wchar_t text[MAX_PATH * 2] = {};
  int icon_index = -1;
  link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  print_line(text);
  text[0] = 0;
  link->GetWorkingDirectory(text, MAX_PATH * 2);
  print_line(text);
  text[0] = 0;
  link->GetIconLocation(text, MAX_PATH * 2, &icon_index);
  print_line(text);
  std::printf("%d\n", icon_index);
  text[0] = 0;
  link->GetDescription(text, MAX_PATH * 2);
  print_line(text);
  return 0;
}
