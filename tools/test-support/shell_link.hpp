// Reading a shell link back as the shell would (IShellLinkW through IPersistFile::Load), for the
// tests of the shortcuts and the end-to-end tests' shortcut reader. Windows only.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace test_support {

struct LinkContents {
  std::wstring path, working_folder, icon, description, arguments;
  int icon_index = -1;
  std::uint16_t hotkey = 0xFFFF;
  int show_command = -1;
};

// Initialises COM as a single-threaded apartment on the calling thread and leaves it so. A
// failure is the COM error text.
[[nodiscard]] std::expected<LinkContents, std::string> read_link(const std::filesystem::path& link);

} // namespace test_support
