// Starting the system's own programs by full path, and the paths a program asks Windows for:
// the Windows and system folders, its own executable, and the final (canonical) form of a path.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace win {

struct ProgramStart {
  std::filesystem::path program;  // full path; also the first word of the command line
  std::wstring arguments;         // the rest of the command line, already joined
  std::uint32_t creation_flags = 0;
  std::filesystem::path working_folder;  // empty: this process's current folder
  // Set in the child's environment on top of this process's own.
  std::vector<std::pair<std::wstring, std::wstring>> extra_environment;
};

// The program path (quoted when needed) followed by the arguments.
[[nodiscard]] std::wstring command_line_of(const ProgramStart& start);

// Starts the program and waits for it without a time limit; returns its exit code.
// Inheritable handles (the standard ones) are inherited. Failures are OS error texts.
[[nodiscard]] std::expected<std::uint32_t, std::string> run_and_wait(const ProgramStart& start);

// Starts the program and lets it run on, inheriting no handle; its handles are closed at once.
[[nodiscard]] std::expected<void, std::string> start_detached(const ProgramStart& start);

[[nodiscard]] std::optional<std::filesystem::path> windows_folder();  // GetWindowsDirectoryW
[[nodiscard]] std::optional<std::filesystem::path> system_folder();   // GetSystemDirectoryW

// The running program's full path (GetModuleFileNameW); an OS error text on failure.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_program_path();

// The final path of an existing file or folder (GetFinalPathNameByHandleW), links resolved,
// without the \\?\ prefix where the path has a drive letter. None when it cannot be opened.
[[nodiscard]] std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

} // namespace win
