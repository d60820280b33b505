/*
 * Checks what the setup works out at start: its folders and registry key, whether it is elevated,
 * and the parameters for its elevated copy. The options cases drive the real environment variable
 * of the test process, so they run in sequence and clear it at the end. The parameters are checked
 * by a round trip: joined by the setup, then split again by the program's own command line parser.
 */
#include "platform/base/command_line.hpp"
#include "tavirel-setup/src/main.hpp"
#include "tavirel-setup/src/windows.hpp"

#include <windows.h>

#include <gtest/gtest.h>

namespace setup {
namespace {

using Arguments = std::vector<std::wstring>;

struct OptionsCase {
  const char* what;
  const wchar_t* root;  // TAVIREL_SETUP_ROOT; nullptr: not set
  SetupOptions expected;
};

TEST(BuildSetupOptions, TestRootOrKnownFolders) {
  const OptionsCase cases[] = {
      {.what = "a test root puts everything under it",
       .root = L"C:\\trial root",
       .expected = {.install_dir = L"C:\\trial root\\app",
                    .desktop_dir = L"C:\\trial root\\desktop",
                    .start_menu_dir = L"C:\\trial root\\start",
                    .registry_key = L"Software\\TavirelSetupTrial\\TavirelPS5",
                    .test_mode = true}},
      {.what = "an empty test root is still test mode",
       .root = L"",
       .expected = {.install_dir = L"app",
                    .desktop_dir = L"desktop",
                    .start_menu_dir = L"start",
                    .registry_key = L"Software\\TavirelSetupTrial\\TavirelPS5",
                    .test_mode = true}},
      {.what = "without a test root, the known folders",
       .root = nullptr,
       .expected = {.install_dir = *known_folder(KnownFolder::program_files) / "TavirelPS5",
                    .desktop_dir = *known_folder(KnownFolder::public_desktop),
                    .start_menu_dir = *known_folder(KnownFolder::common_programs),
                    .registry_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavirelPS5",
                    .test_mode = false}},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A null value removes the variable, so the last case sees it unset even though earlier cases
    // set it; an empty string leaves it set but empty.
    SetEnvironmentVariableW(L"TAVIREL_SETUP_ROOT", c.root);
    const auto options = build_setup_options();
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->install_dir, c.expected.install_dir);
    EXPECT_EQ(options->desktop_dir, c.expected.desktop_dir);
    EXPECT_EQ(options->start_menu_dir, c.expected.start_menu_dir);
    EXPECT_EQ(options->registry_key, c.expected.registry_key);
    EXPECT_EQ(options->test_mode, c.expected.test_mode);
  }
  SetEnvironmentVariableW(L"TAVIREL_SETUP_ROOT", nullptr);
}

TEST(IsElevated, WineRunsEveryProcessAsAdministrator) { EXPECT_TRUE(is_elevated()); }

TEST(RelaunchParameters, TheCopyReceivesExactlyTheArguments) {
  // Holds the hard cases for quoting: a backslash just before a closing quote, quotes inside an
  // argument, and an empty argument that would vanish if left unquoted.
  const Arguments cases[] = {
      {},
      {L"--quiet"},
      {L"--feed", L"http://h/a b\\"},
      {L"say \"hi\"", L"C:\\Program Files\\", L""},
      {L"--feed"},
  };
  for (const auto& arguments : cases) {
    const auto parameters = relaunch_parameters(arguments);
    // The parser takes the first word as the program, so one is put in front. {--feed} comes back
    // as setup.exe, --elevated-copy, --feed, and erasing two leaves the original list.
    auto split = base::split_command_line(L"setup.exe " + parameters);
    ASSERT_GE(split.size(), 2u);
    EXPECT_EQ(split[1], L"--elevated-copy");
    split.erase(split.begin(), split.begin() + 2);
    EXPECT_EQ(split, arguments);
  }
}

} // namespace
} // namespace setup
