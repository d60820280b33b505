/*
 * Loads a link file into a shell link object through its IPersistFile interface, then copies the
 * properties out one by one through a single shared buffer. A failure to create the object, get
 * the interface or load the file returns the error text.
 */
#include "tools/test-support/shell_link.hpp"

#include "platform/win/error.hpp"
#include "platform/win/handle.hpp"

#include <shlobj.h>
#include <shobjidl.h>

namespace test_support {

std::expected<LinkContents, std::string> read_link(const std::filesystem::path& link) {
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  win::ComPtr<IShellLinkW> shell_link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(shell_link.put()));
  if (FAILED(result)) return std::unexpected(win::com_error_text(result));
  win::ComPtr<IPersistFile> file;
  result = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()));
  if (FAILED(result)) return std::unexpected(win::com_error_text(result));
  if (result = file->Load(link.c_str(), STGM_READ); FAILED(result)) return std::unexpected(win::com_error_text(result));

  LinkContents contents;
  wchar_t buffer[MAX_PATH * 2] = {};
  // Emptying the buffer after each copy means a getter that writes nothing yields an empty text,
  // not the previous property's.
  const auto take = [&](std::wstring& text) {
    text = buffer;
    buffer[0] = L'\0';
  };
  // SLGP_RAWPATH gives the path as stored, with environment variables such as %windir% left
  // unexpanded.
  shell_link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  take(contents.path);
  shell_link->GetWorkingDirectory(buffer, MAX_PATH * 2);
  take(contents.working_folder);
  shell_link->GetIconLocation(buffer, MAX_PATH * 2, &contents.icon_index);
  take(contents.icon);
  shell_link->GetDescription(buffer, MAX_PATH * 2);
  take(contents.description);
  shell_link->GetArguments(buffer, MAX_PATH * 2);
  take(contents.arguments);
  WORD hotkey = 0;
  shell_link->GetHotkey(&hotkey);
  contents.hotkey = hotkey;
  shell_link->GetShowCmd(&contents.show_command);
  return contents;
}

} // namespace test_support
