#include "platform/base/command_line.hpp"
#include "platform/win/error.hpp"
#include "platform/win/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(ErrorText, NamesTheCode) {
  const auto text = win::os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  // Being longer than the suffix proves that a message precedes the code.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
}

TEST(ErrorText, ComErrorsShowTheHresult) {
  // 0x80070002 is the HRESULT form of Win32 error 2, so the system has a message for it.
  const auto text = win::com_error_text(static_cast<long>(0x80070002));
  EXPECT_TRUE(text.ends_with(" (0x80070002)")) << text;
  // Here the result is the bare code, without message or parentheses.
  EXPECT_EQ(win::com_error_text(static_cast<long>(0x8BADF00D)), "0x8BADF00D");
}

TEST(Folders, SystemAndWindowsFoldersExist) {
  const auto system = win::system_folder();
  const auto windows = win::windows_folder();
  ASSERT_TRUE(system && windows);
  EXPECT_TRUE(fs::exists(*system / "cmd.exe"));
  EXPECT_TRUE(fs::exists(*windows / "explorer.exe"));
}

TEST(CanonicalPath, ResolvesExistingPathsOnly) {
  const auto program = win::running_program_path();
  ASSERT_TRUE(program.has_value());
  const auto canonical = win::canonical_path(*program);
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(canonical->filename(), program->filename());
  EXPECT_FALSE(canonical->native().starts_with(L"\\\\?\\"));
  // A path spelled with ".." reaches the same final path.
  const auto roundabout = program->parent_path() / ".." / program->parent_path().filename() / program->filename();
  EXPECT_EQ(win::canonical_path(roundabout), canonical);
  EXPECT_FALSE(win::canonical_path(program->parent_path() / "no-such-file.bin").has_value());
}

TEST(RunAndWait, ReturnsTheExitCodeAndPassesArgumentsExactly) {
  const auto cmd = *win::system_folder() / "cmd.exe";
  const auto code = win::run_and_wait({.program = cmd, .arguments = L"/c exit 7", .creation_flags = CREATE_NO_WINDOW});
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 7u);

  // The child sees an extra environment variable set only for it.
  const auto out = fs::temp_directory_path() / "tavirel-env-test.txt";
  // A file left by an earlier run must not be able to satisfy the check below.
  fs::remove(out);
  // The child's cmd.exe expands the variable, so the file shows what the child's environment held.
  const auto written = win::run_and_wait({.program = cmd,
                                          .arguments = L"/c echo %TAVIREL_TEST_VALUE%>" + base::quote_argument(out.native()),
                                          .creation_flags = CREATE_NO_WINDOW,
                                          .extra_environment = {{L"TAVIREL_TEST_VALUE", L"value-42"}}});
  ASSERT_TRUE(written.has_value()) << written.error();
  std::ifstream file(out);
  std::string line;
  std::getline(file, line);
  // Only the eight characters of the value are compared; whatever echo adds after them does not
  // matter.
  EXPECT_EQ(line.substr(0, 8), "value-42");
  // A result of 0 means the variable is not set here: the extra went to the child alone.
  EXPECT_EQ(GetEnvironmentVariableW(L"TAVIREL_TEST_VALUE", nullptr, 0), 0u);
}

TEST(RunAndWait, MissingProgramGivesTheOsError) {
  const auto code = win::run_and_wait({.program = "C:\\no\\such\\program.exe"});
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().find("(os error ") != std::string::npos) << code.error();
}

} // namespace
