#include "platform/win/handle.hpp"
#include "tools/test-support/wine_path.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// CTest hands the build's TavirelPS5.exe as a Unix path.
fs::path demo_app_path() {
  const char* path = std::getenv("TAVIREL_DEMO_APP");
  return path == nullptr ? fs::path() : test_support::wine_path(path);
}

// A copy of the demo app in a folder of its own, so that renaming it leaves the build alone.
class RunningDemoApp : public testing::Test {
protected:
  void SetUp() override {
    const fs::path source = demo_app_path();
    ASSERT_FALSE(source.empty()) << "TAVIREL_DEMO_APP is not set";
    m_folder = fs::temp_directory_path() / ("tavirel-demo-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(m_folder);
    m_exe = m_folder / "TavirelPS5.exe";
    ASSERT_TRUE(CopyFileW(source.c_str(), m_exe.c_str(), FALSE)) << GetLastError();
  }

  void TearDown() override {
    if (m_process) {
      TerminateProcess(m_process.get(), 1);
      WaitForSingleObject(m_process.get(), 10'000);
    }
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }

  // Starts the copy and waits until its window takes input.
  void start(std::wstring arguments) {
    std::wstring line = L"\"" + m_exe.native() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(m_exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info))
        << GetLastError();
    m_process.reset(info.hProcess);
    win::Handle thread(info.hThread);
    m_thread_id = info.dwThreadId;
    ASSERT_EQ(WaitForInputIdle(m_process.get(), 10'000), 0u);
  }

  // Asks the app's window to close, as the user would.
  void close_window() {
    const BOOL all_visited = EnumThreadWindows(
        m_thread_id,
        [](HWND window, LPARAM) -> BOOL {
          PostMessageW(window, WM_CLOSE, 0, 0);
          return TRUE;
        },
        0);
    (void)all_visited;
  }

  // The exit code, or none when the app is still running after the time limit.
  std::optional<DWORD> wait_for_exit(DWORD milliseconds) {
    if (WaitForSingleObject(m_process.get(), milliseconds) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_process.get(), &code);
    m_process.reset();
    return code;
  }

  fs::path m_folder;
  fs::path m_exe;
  win::Handle m_process;
  DWORD m_thread_id = 0;
};

TEST_F(RunningDemoApp, ItsExeCanBeRenamedButNotDeletedWhileItRuns) {
  start(L"--exit-after-ms 60000");  // a bound in case the test stops half way
  const fs::path gone = m_folder / "TavirelPS5.exe.gone";

  EXPECT_FALSE(DeleteFileW(m_exe.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_TRUE(MoveFileExW(m_exe.c_str(), gone.c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
  EXPECT_FALSE(DeleteFileW(gone.c_str()));
  EXPECT_TRUE(fs::exists(gone));
  ASSERT_TRUE(MoveFileExW(gone.c_str(), m_exe.c_str(), 0)) << GetLastError();

  close_window();
  EXPECT_EQ(wait_for_exit(10'000), 0u);

  // Once it has ended, nothing holds the file any more.
  bool deleted = false;
  for (int attempt = 0; attempt < 50 && !deleted; ++attempt) {
    deleted = DeleteFileW(m_exe.c_str()) != 0;
    if (!deleted) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(deleted) << GetLastError();
}

TEST_F(RunningDemoApp, EndsByItselfAfterTheGivenTime) {
  start(L"--exit-after-ms 300");
  EXPECT_EQ(wait_for_exit(10'000), 0u);
}

} // namespace
