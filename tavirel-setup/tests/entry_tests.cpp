#include "platform/base/command_line.hpp"
#include "tavirel-setup/src/main.hpp"
#include "tavirel-setup/src/windows.hpp"

#include <windows.h>

#include <gtest/gtest.h>


namespace setup {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::wstring>;

TEST(BuildSetupOptions, TestRootPutsEverythingUnderIt) {
  SetEnvironmentVariableW(L"TAVIREL_SETUP_ROOT", L"C:\\trial root");
  const auto options = build_setup_options();
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->install_dir, fs::path(L"C:\\trial root\\app"));
  EXPECT_EQ(options->desktop_dir, fs::path(L"C:\\trial root\\desktop"));
  EXPECT_EQ(options->start_menu_dir, fs::path(L"C:\\trial root\\start"));
  EXPECT_EQ(options->registry_key, L"Software\\TavirelSetupTrial\\TavirelPS5");
  EXPECT_TRUE(options->test_mode);
}

TEST(BuildSetupOptions, EmptyTestRootStillMeansTestMode) {
  SetEnvironmentVariableW(L"TAVIREL_SETUP_ROOT", L"");
  const auto options = build_setup_options();
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->install_dir, fs::path(L"app"));
  EXPECT_TRUE(options->test_mode);
}

TEST(BuildSetupOptions, WithoutTestRootUsesTheKnownFolders) {
  SetEnvironmentVariableW(L"TAVIREL_SETUP_ROOT", nullptr);
  const auto options = build_setup_options();
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->install_dir, *known_folder(KnownFolder::program_files) / "TavirelPS5");
  EXPECT_EQ(options->desktop_dir, *known_folder(KnownFolder::public_desktop));
  EXPECT_EQ(options->start_menu_dir, *known_folder(KnownFolder::common_programs));
  EXPECT_EQ(options->registry_key, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TavirelPS5");
  EXPECT_FALSE(options->test_mode);
}

TEST(IsElevated, WineRunsEveryProcessAsAdministrator) { EXPECT_TRUE(is_elevated()); }

TEST(RelaunchParameters, TheCopyReceivesExactlyTheArguments) {
  const Arguments cases[] = {
      {},
      {L"--quiet"},
      {L"--feed", L"http://h/a b\\"},
      {L"say \"hi\"", L"C:\\Program Files\\", L""},
      {L"--feed"},
  };
  for (const auto& arguments : cases) {
    const auto parameters = relaunch_parameters(arguments);
    auto split = base::split_command_line(L"setup.exe " + parameters);
    ASSERT_GE(split.size(), 2u);
    EXPECT_EQ(split[1], L"--elevated-copy");
    split.erase(split.begin(), split.begin() + 2);
    EXPECT_EQ(split, arguments);
  }
}

} // namespace
} // namespace setup
