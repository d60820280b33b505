/*
 * Runs the uninstaller's helpers against real files in the temp folder: the probe that tells
 * whether the app's executable is in use, the test for one path lying inside another, and the
 * removal of a folder by a separate command. The file tests clear their folder first, so what an
 * aborted run left behind cannot change the result. The removal finishes after the call has
 * returned, so its test polls the disk until a deadline. The command itself is also checked as
 * data, without being started.
 */
#include "tavirel-setup/src/uninstaller.hpp"

#include "platform/win/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace setup {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so no handle of the test's own is left
// to make the file look in use.
void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

TEST(InUseProbe, AFreeExecutableIsRemovedAndALockedOneStays) {
  const fs::path folder = fs::temp_directory_path() / "tavirel-probe";
  fs::remove_all(folder);
  const fs::path app = folder / "TavirelPS5.exe";
  const fs::path gone = folder / "TavirelPS5.exe.gone";

  write_file(app, "app");
  // The second name is already taken here, so the probe has to succeed despite a leftover and
  // leave neither file behind.
  write_file(gone, "leftover from an earlier run");
  EXPECT_FALSE(in_use_probe(app, gone));
  EXPECT_FALSE(fs::exists(app));
  EXPECT_FALSE(fs::exists(gone));

  write_file(app, "app");
  // Sharing only reads withholds delete sharing, so Windows refuses to rename or delete the file
  // while this handle is open, much as it would for a running program.
  const HANDLE held = CreateFileW(app.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(in_use_probe(app, gone));
  CloseHandle(held);
  EXPECT_TRUE(fs::exists(app));
  EXPECT_FALSE(fs::exists(gone));
}

TEST(LiesInside, ComparesWholeComponents) {
  struct Case {
    const wchar_t* path;
    const wchar_t* base;
    bool inside;
  };
  // The third case shares the base's characters but not its last component, so a plain prefix test
  // would wrongly accept it. The last case fixes that letter case counts.
  const Case cases[] = {
      {L"C:\\Program Files\\TavirelPS5\\TavirelPS5-Setup.exe", L"C:\\Program Files\\TavirelPS5", true},
      {L"C:\\Program Files\\TavirelPS5\\TavirelPS5-Setup.exe", L"C:\\Program Files\\TavirelPS5\\", true},
      {L"C:\\Program Files\\TavirelPS5-old\\TavirelPS5-Setup.exe", L"C:\\Program Files\\TavirelPS5", false},
      {L"C:\\Users\\me\\Downloads\\TavirelPS5-Setup.exe", L"C:\\Program Files\\TavirelPS5", false},
      {L"C:\\program files\\tavirelps5\\TavirelPS5-Setup.exe", L"C:\\Program Files\\TavirelPS5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_inside(c.path, c.base), c.inside) << fs::path(c.path).string();
}

// An unsafe form of this command would split at '&' (removing the folder "a" and running "b") or at
// the blank before '^'. The folders beside the removed one must survive. (A '%' in the path is
// safe on Windows, whose cmd.exe expands a variable's value once; Wine's cmd.exe expands values
// again, so that case cannot be shown here.)
TEST(DelayedFolderRemoval, RemovesExactlyTheFolderWhateverItsName) {
  const fs::path root = fs::temp_directory_path() / "tavirel-delayed";
  fs::remove_all(root);
  const fs::path names[] = {root / "a&b", root / "x ^ (y) !z!", root / "with blank"};
  const fs::path survivors[] = {root / "a", root / "x", root / "with"};
  for (const auto& folder : survivors) write_file(folder / "keep.txt", "keep");
  for (const auto& folder : names) {
    write_file(folder / "sub" / "file.txt", "remove me");
    delayed_folder_removal(folder);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto all_gone = [&] {
    for (const auto& folder : names)
      if (fs::exists(folder)) return false;
    return true;
  };
  // Polls every 200 ms and leaves early once all three folders are gone. At the deadline the loop
  // just ends, and the checks below name the folder that is still there.
  while (!all_gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto& folder : names) EXPECT_FALSE(fs::exists(folder)) << folder.string();
  for (const auto& folder : survivors) EXPECT_TRUE(fs::exists(folder / "keep.txt")) << folder.string();
}

TEST(DelayedFolderRemoval, StartsTheSystemInterpreterWithoutAWindow) {
  const auto command = delayed_removal_command("C:\\windows\\system32", "C:\\Program Files\\TavirelPS5");
  EXPECT_EQ(command.program, fs::path("C:\\windows\\system32\\cmd.exe"));
  EXPECT_EQ(command.creation_flags, static_cast<std::uint32_t>(CREATE_NO_WINDOW));
  EXPECT_EQ(command.arguments.find(L"Program Files"), std::wstring::npos);  // the path is never command text
  // The single extra variable carries the path to cmd.exe, so its characters are not parsed as
  // part of the command line.
  ASSERT_EQ(command.extra_environment.size(), 1u);
  EXPECT_EQ(command.extra_environment[0].second, L"C:\\Program Files\\TavirelPS5");
}

} // namespace
} // namespace setup
