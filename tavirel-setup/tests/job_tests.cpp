/*
 * Runs the whole install job against a local HTTP server, real folders under the temp directory
 * and a real registry key, then checks what is on disk, in the registry and in the recorded
 * states. The fixture gives each test its own folder and key, and its helpers build manifest
 * entries whose digest and size come from a body given by the test. Failure cases stop the job at
 * different steps and check what was left behind. The last tests call file placing, progress
 * throttling and the user agent directly, without a job.
 */
#include "tavirel-setup/src/job.hpp"

#include "platform/base/utf.hpp"
#include "platform/win/process.hpp"
#include "tavirel-play/src/digest.hpp"
#include "tavirel-setup/src/windows.hpp"
#include "tools/test-support/http_server.hpp"
#include "tools/test-support/runner.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

namespace setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpServer;
using test_support::serve_files;
using std::chrono::steady_clock;

// A missing file reads as an empty string, so comparing with non-empty content also proves that
// the file is there. Binary mode keeps \r\n as it is.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the data is written out before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << data;
}

std::string sha256_of(const std::string& data) {
  const fs::path scratch = fs::temp_directory_path() / "tavirel-job-digest.bin";
  write_file(scratch, data);
  return *play::file_sha256_hex(scratch);
}

// Looks in HKEY_CURRENT_USER, where the uninstall entry goes in test mode. A key that cannot be
// opened counts as absent.
bool registry_key_exists(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

struct RecordedStates {
  std::vector<SetupState> states;
  // The returned reporter holds a pointer to this object, which must stay in place until the job
  // has ended.
  Reporter reporter() {
    return [this](SetupState state) { states.push_back(std::move(state)); };
  }
};

class InstallJob : public testing::Test {
protected:
  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    root = fs::temp_directory_path() / ("tavirel-job-" + name);
    // TearDown leaves the folder in place, so the files of the last run are cleared here, before
    // the test starts.
    fs::remove_all(root);
    options = test_setup_options(root);
    // test_setup_options gives every test the same key; a key of its own keeps one test's entry
    // from passing for another's.
    options.registry_key = L"Software\\TavirelSetupTests\\job-" + base::widen(name);
    RegDeleteTreeW(HKEY_CURRENT_USER, options.registry_key.c_str());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, options.registry_key.c_str()); }

  play::FileEntry entry(const std::string& name, const std::string& body, const HttpServer& server) {
    // Digest and size describe body, not what the server sends, so a test makes a mismatch by
    // serving other bytes under the same name.
    return {.name = name, .sha256 = sha256_of(body), .url = server.url("/files/" + name), .size = body.size()};
  }

  std::expected<void, std::string> run(std::vector<play::FileEntry> to_download, std::vector<play::FileEntry> kept,
                                       bool desktop = true) {
    return test_support::run(run_install_job(options, raw_json, std::move(to_download), std::move(kept), "1.2.3",
                                             desktop, recorded.reporter()));
  }

  fs::path root;
  SetupOptions options;
  // The line ending is there to show that setup.json receives the manifest's bytes unchanged.
  std::string raw_json = "{\"version\": \"1.2.3\", \"files\": []}\r\n";
  RecordedStates recorded;
};

TEST_F(InstallJob, InstallsEverythingAndReportsInOrder) {
  const std::string app_body(300000, 'a');
  const std::string dll_body = "dll bytes";
  const HttpServer server(serve_files({{"/files/TavirelPS5.exe", app_body}, {"/files/a.dll", dll_body}}));
  const std::vector<play::FileEntry> files = {entry("TavirelPS5.exe", app_body, server), entry("a.dll", dll_body, server)};

  const auto result = run(files, files);
  ASSERT_TRUE(result.has_value()) << result.error();

  const auto& install = options.install_dir;
  EXPECT_EQ(read_file(install / "TavirelPS5.exe"), app_body);
  EXPECT_EQ(read_file(install / "a.dll"), dll_body);
  EXPECT_FALSE(fs::exists(install / ".setup"));
  EXPECT_EQ(read_file(install / "setup.json"), raw_json);
  // The installed setup is a copy of the running program, here the test executable itself.
  EXPECT_EQ(read_file(install / "TavirelPS5-Setup.exe"), read_file(*win::running_program_path()));
  EXPECT_FALSE(fs::exists(install / "TavirelPS5-Setup.exe.new"));
  EXPECT_TRUE(fs::exists(options.start_menu_dir / "TavirelPS5.lnk"));
  EXPECT_TRUE(fs::exists(options.desktop_dir / "TavirelPS5.lnk"));
  EXPECT_TRUE(registry_key_exists(options.registry_key));

  ASSERT_GE(recorded.states.size(), 3u);
  const auto& first = std::get<state::Downloading>(recorded.states.front());
  EXPECT_EQ(first.done_bytes, 0u);
  EXPECT_EQ(first.total_bytes, app_body.size() + dll_body.size());
  EXPECT_EQ(first.bytes_per_sec, 0.0);
  EXPECT_TRUE(std::holds_alternative<state::Finishing>(recorded.states.back()));
  // Covers what lies between the first and the last state; i + 1 avoids a subtraction from an
  // unsigned size.
  for (std::size_t i = 1; i + 1 < recorded.states.size(); ++i)
    EXPECT_TRUE(std::holds_alternative<state::Downloading>(recorded.states[i]));
  // The first progress call of a job always sends: the state after the opening one counts bytes.
  EXPECT_GT(std::get<state::Downloading>(recorded.states[1]).done_bytes, 0u);
}

TEST_F(InstallJob, NothingToDownloadStillFinishesTheInstall) {
  const HttpServer server(serve_files({}));
  // Neither the digest nor the size fits the file written below, and the server has no such file:
  // the job must succeed without checking or fetching a kept file that is not in the download
  // list.
  const play::FileEntry installed = {.name = "a.dll", .sha256 = std::string(64, '0'), .url = "http://unused/", .size = 5120};
  write_file(options.install_dir / "a.dll", "already here");
  const auto result = run({}, {installed}, false);
  ASSERT_TRUE(result.has_value()) << result.error();

  ASSERT_EQ(recorded.states.size(), 2u);
  const auto& first = std::get<state::Downloading>(recorded.states[0]);
  EXPECT_EQ(first.done_bytes, 0u);
  EXPECT_EQ(first.total_bytes, 0u);
  EXPECT_TRUE(std::holds_alternative<state::Finishing>(recorded.states[1]));
  EXPECT_FALSE(fs::exists(options.install_dir / ".setup"));
  EXPECT_TRUE(fs::exists(options.install_dir / "TavirelPS5-Setup.exe"));
  EXPECT_TRUE(fs::exists(options.start_menu_dir / "TavirelPS5.lnk"));
  EXPECT_FALSE(fs::exists(options.desktop_dir / "TavirelPS5.lnk"));
  EXPECT_TRUE(server.requested_paths().empty());

  // The size written is the sum over every kept entry, in KiB.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, options.registry_key.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0, length = sizeof size;
  EXPECT_EQ(RegQueryValueExW(key, L"EstimatedSize", nullptr, nullptr, reinterpret_cast<BYTE*>(&size), &length),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // 5120 / 1024 = 5. The file on disk has 12 bytes, so the size comes from the manifest entry.
  EXPECT_EQ(size, 5u);
}

TEST_F(InstallJob, DigestMismatchDeletesThePartAndPlacesNothing) {
  const HttpServer server(serve_files({{"/files/a.dll", "good"}, {"/files/b.dll", "tampered"}}));
  play::FileEntry a = entry("a.dll", "good", server);
  // The served and the expected body are both 8 bytes long, so the size cannot give the change
  // away; the digest has to.
  play::FileEntry b = entry("b.dll", "expected", server);
  const auto result = run({a, b}, {a, b});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "b.dll tải về không khớp");
  const fs::path staging = options.install_dir / ".setup";
  EXPECT_EQ(read_file(staging / "a.dll.part"), "good");
  EXPECT_FALSE(fs::exists(staging / "b.dll.part"));
  // a.dll passed its check but stays staged: no file is placed while a later download can still
  // fail.
  EXPECT_FALSE(fs::exists(options.install_dir / "a.dll"));
  EXPECT_FALSE(std::holds_alternative<state::Finishing>(recorded.states.back()));
}

TEST_F(InstallJob, DownloadFailureLeavesEarlierStagedFiles) {
  const HttpServer server(serve_files({{"/files/a.dll", "good"}}));
  play::FileEntry a = entry("a.dll", "good", server);
  // Not among the served files, so the request gets the 404 that the error below reports.
  play::FileEntry missing = entry("missing.dll", "x", server);
  const auto result = run({a, missing}, {a, missing});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the server answered 404");
  EXPECT_EQ(read_file(options.install_dir / ".setup" / "a.dll.part"), "good");
  EXPECT_FALSE(fs::exists(options.install_dir / ".setup" / "missing.dll.part"));
  EXPECT_FALSE(registry_key_exists(options.registry_key));
}

TEST_F(InstallJob, UnwritableManifestCopyIsIgnored) {
  fs::create_directories(options.install_dir / "setup.json");  // a folder cannot be written as a file
  const auto result = run({}, {});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(fs::is_directory(options.install_dir / "setup.json"));
  EXPECT_TRUE(registry_key_exists(options.registry_key));
}

TEST_F(InstallJob, FailingDesktopShortcutKeepsStartMenuAndWritesNoEntry) {
  // With a file at this path, the link's parent folder cannot be created. The Start menu link is
  // already made by then, and the uninstall entry comes after both links.
  write_file(options.desktop_dir, "a file where the Desktop folder should be");
  const auto result = run({}, {}, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().find("(os error ") != std::string::npos) << result.error();
  EXPECT_TRUE(fs::exists(options.start_menu_dir / "TavirelPS5.lnk"));
  EXPECT_FALSE(registry_key_exists(options.registry_key));
}

TEST_F(InstallJob, UnusableInstallFolderFailsBeforeAnything) {
  write_file(options.install_dir, "a file where the install folder should be");
  const auto result = run({}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Không tạo được thư mục cài: ")) << result.error();
  // The folder is created before the opening Downloading state, so a failure here ends the job
  // without any state of its own.
  EXPECT_TRUE(recorded.states.empty());
}

TEST(PlaceFile, ReplacesTargetsAndMovesLockedOnesAside) {
  const fs::path folder = fs::temp_directory_path() / "tavirel-place";
  fs::remove_all(folder);
  write_file(folder / "staged.part", "new");
  write_file(folder / "a.dll", "old");
  write_file(folder / "a.dll.old", "older");
  ASSERT_TRUE(place_file(folder / "staged.part", folder, L"a.dll").has_value());
  EXPECT_EQ(read_file(folder / "a.dll"), "new");
  EXPECT_FALSE(fs::exists(folder / "a.dll.old"));  // deleted before the placing
  EXPECT_FALSE(fs::exists(folder / "staged.part"));

  // A target held open without delete sharing can be neither deleted nor moved aside.
  write_file(folder / "staged.part", "newer");
  const HANDLE held = CreateFileW((folder / "a.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto locked = place_file(folder / "staged.part", folder, L"a.dll");
  // Closed before the checks, so that a failing assertion does not leave the file locked.
  CloseHandle(held);
  ASSERT_FALSE(locked.has_value());
  EXPECT_TRUE(locked.error().starts_with("a.dll: ")) << locked.error();
  EXPECT_TRUE(locked.error().find("(os error ") != std::string::npos) << locked.error();
  EXPECT_EQ(read_file(folder / "staged.part"), "newer");
}

TEST(DownloadProgress, ThrottlesToOneStatePer150msAcrossTheJob) {
  std::vector<SetupState> sent;
  const Reporter report = [&](SetupState state) { sent.push_back(std::move(state)); };
  const auto start = steady_clock::time_point{} + 10s;
  // last_sent lies a full 150 ms back, so the first call is due at once. finished_bytes stands for
  // files already done and is added to the current file's bytes.
  JobProgress progress{.started = start, .last_sent = start - 150ms, .finished_bytes = 1000, .total_bytes = 5000};

  struct Call {
    std::chrono::milliseconds at;
    std::uint64_t file_bytes;
    bool sends;
  };
  // The gap counts from the last state sent, not the last call: 299 ms is 149 ms after the state
  // at 150 ms and stays silent.
  const Call calls[] = {
      {.at = 0ms, .file_bytes = 0, .sends = true},      // the first call of a job always sends
      {.at = 149ms, .file_bytes = 100, .sends = false},
      {.at = 150ms, .file_bytes = 200, .sends = true},  // exactly 150 ms after the last state
      {.at = 299ms, .file_bytes = 300, .sends = false},
      {.at = 2000ms, .file_bytes = 3000, .sends = true},
  };
  for (const auto& call : calls) {
    const std::size_t before = sent.size();
    on_download_progress(progress, report, call.file_bytes, start + call.at);
    EXPECT_EQ(sent.size() - before, call.sends ? 1u : 0u) << call.at.count();
  }
  ASSERT_EQ(sent.size(), 3u);
  const auto& first = std::get<state::Downloading>(sent[0]);
  EXPECT_EQ(first.done_bytes, 1000u);
  EXPECT_DOUBLE_EQ(first.bytes_per_sec, 1000 / 0.001);  // elapsed time raised to 1 ms
  const auto& last = std::get<state::Downloading>(sent[2]);
  // 1000 finished + 3000 of the current file = 4000 bytes; over the 2 s since started that is 2000
  // bytes per second.
  EXPECT_EQ(last.done_bytes, 4000u);
  EXPECT_EQ(last.total_bytes, 5000u);
  EXPECT_DOUBLE_EQ(last.bytes_per_sec, 4000 / 2.0);
}

TEST(DownloadUserAgent, NamesTheSetupAndItsVersion) { EXPECT_EQ(download_user_agent(), "TavirelPS5-Setup/0.0.1"); }

} // namespace
} // namespace setup
