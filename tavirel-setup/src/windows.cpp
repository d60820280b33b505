#include "tavirel-setup/src/windows.hpp"

#include "platform/win/handle.hpp"
#include "platform/win/utf.hpp"

#include <shlobj.h>

namespace fs = std::filesystem;

std::optional<fs::path> known_folder(KnownFolder folder) {
  const KNOWNFOLDERID* ids[] = {&FOLDERID_ProgramFiles, &FOLDERID_PublicDesktop, &FOLDERID_CommonPrograms};
  win::CoTaskMem<wchar_t> path;
  const HRESULT result = SHGetKnownFolderPath(*ids[static_cast<int>(folder)], 0, nullptr, path.put());
  if (FAILED(result) || !path) return std::nullopt;
  const std::wstring_view text(path.get());
  if (!win::narrow_strict(text)) return std::nullopt;
  return fs::path(text);
}

void show_notice(std::string_view text) {
  MessageBoxW(nullptr, win::widen(text).c_str(), app_name, MB_OK | MB_ICONINFORMATION);
}

fs::path app_exe_path(const fs::path& folder) { return folder / app_exe_name; }

ShortcutPaths shortcut_paths(const SetupOptions& options) {
  return {.desktop = options.desktop_dir / shortcut_file_name,
          .start_menu = options.start_menu_dir / shortcut_file_name};
}
