/*
 * Tests the two checks that decide what setup downloads: the compute capability reported by the
 * CUDA driver, and which listed files differ from those on disk. The probe is steered through
 * environment variables that must be set before it runs, so a scoped object sets them and clears
 * them again. The file check works on real files in a scratch folder and compares their content
 * with known SHA-256 digests. The two groups share no state.
 */
#include "platform/win/handle.hpp"
#include "platform/win/process.hpp"
#include "tavirel-setup/src/plan.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace setup {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The fake driver in system32 answers from these variables of this process.
class FakeDriver {
public:
  // A null value deletes a variable, so each object fixes both of them, including any left over in
  // the environment.
  FakeDriver(const wchar_t* devices, const wchar_t* fail) {
    SetEnvironmentVariableW(L"TAVIREL_FAKE_CUDA_DEVICES", devices);
    SetEnvironmentVariableW(L"TAVIREL_FAKE_CUDA_FAIL", fail);
  }
  // Clears both variables so that later probes in this process do not inherit this case's devices
  // or failures.
  ~FakeDriver() {
    SetEnvironmentVariableW(L"TAVIREL_FAKE_CUDA_DEVICES", nullptr);
    SetEnvironmentVariableW(L"TAVIREL_FAKE_CUDA_FAIL", nullptr);
  }
  // A copy's destructor would clear the variables while the first object still relies on them.
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;
};

struct ProbeCase {
  const char* what;
  const wchar_t* devices = nullptr;  // nullptr: unset, a machine without a usable GPU
  const wchar_t* fail = nullptr;
  bool found = false;
  // Ten times the major part plus the minor part, so 8.9 is 89. A value of 0 is ambiguous by
  // itself: it goes with no GPU and also with a device reporting 0.0, and only found tells them
  // apart.
  std::uint32_t best = 0;
};

TEST(CudaComputeCapability, ReportsTheBestDeviceThatAnswers) {
  // A failing init or count ends the whole probe, while a failure tied to a device index drops
  // just that device: with 8.9 and 7.5, "device:0" leaves 75. Negative parts are zeroed one by
  // one, so 3.-2 counts as 30 and not 28.
  const ProbeCase cases[] = {
      {.what = "no GPU", .found = false, .best = 0},
      {.what = "7.5", .devices = L"7.5", .found = true, .best = 75},
      {.what = "8.6", .devices = L"8.6", .found = true, .best = 86},
      {.what = "8.9", .devices = L"8.9", .found = true, .best = 89},
      {.what = "two devices", .devices = L"7.5,8.9", .found = true, .best = 89},
      {.what = "a lower later device", .devices = L"8.9,7.5", .found = true, .best = 89},
      {.what = "capability 0.0 is still a device", .devices = L"0.0", .found = true, .best = 0},
      {.what = "negative parts count as 0", .devices = L"-1.5,3.-2", .found = true, .best = 30},
      {.what = "cuInit fails", .devices = L"8.9", .fail = L"init", .found = false, .best = 0},
      {.what = "the count fails", .devices = L"8.9", .fail = L"count", .found = false, .best = 0},
      {.what = "failing device skipped", .devices = L"8.9,7.5", .fail = L"device:0", .found = true, .best = 75},
      {.what = "failing major skipped", .devices = L"7.5,8.9", .fail = L"major:1", .found = true, .best = 75},
      {.what = "failing minor skipped", .devices = L"7.5,8.9", .fail = L"minor:1", .found = true, .best = 75},
      {.what = "only device fails cuDeviceGet", .devices = L"8.6", .fail = L"device:0", .found = false, .best = 0},
      {.what = "only device fails major", .devices = L"8.6", .fail = L"major:0", .found = false, .best = 0},
      {.what = "only device fails minor", .devices = L"8.6", .fail = L"minor:0", .found = false, .best = 0},
  };
  for (const auto& c : cases) {
    // Lives for one loop pass, so the variables are set before the probe and cleared before the
    // next case.
    const FakeDriver driver(c.devices, c.fail);
    const GpuCapability capability = cuda_compute_capability();
    EXPECT_EQ(capability.found, c.found) << c.what;
    EXPECT_EQ(capability.best, c.best) << c.what;
  }
}

TEST(CudaComputeCapability, LeavesTheDriverLoaded) {
  const FakeDriver driver(L"7.5", nullptr);
  EXPECT_TRUE(cuda_compute_capability().found);
  const fs::path dll = *win::system_folder() / L"nvcuda.dll";
  // GetModuleHandleW finds only modules that are already loaded and adds no reference, so a
  // non-null result shows that the probe did not unload the driver.
  EXPECT_NE(GetModuleHandleW(dll.c_str()), nullptr);
  EXPECT_TRUE(cuda_compute_capability().found);  // a second probe still works
}

// Keeps the order of the entries, so comparing the names also checks the order of the plan.
Names names_of(const std::vector<play::FileEntry>& entries) {
  Names names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// A scratch install folder, removed afterwards.
class InstalledFiles : public testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Removing the folder
    // first clears what an earlier process with the same id may have left.
    m_dir = fs::temp_directory_path() / ("tavirel-plan-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the teardown.
    fs::remove_all(m_dir, ignored);
  }
  void write(const std::string& name, const std::string& content) {
    // Binary mode prevents newline translation, which would change the digest. The temporary
    // stream closes at the end of the statement, so the file is complete and no longer open when
    // the plan reads it.
    std::ofstream(m_dir / name, std::ios::binary) << content;
  }
  fs::path m_dir;
};

constexpr const char* sha256_of_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* sha256_of_nothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

play::FileEntry with_digest(std::string name, std::string sha256) {
  // The size is 3 for every entry, even for the empty file, which is still expected to count as
  // unchanged. The expectations therefore rest on the digest and not on the size.
  return {.name = std::move(name), .sha256 = std::move(sha256), .url = "http://127.0.0.1/f", .size = 3};
}

TEST_F(InstalledFiles, ListsOnlyMissingChangedAndUnreadableFiles) {
  write("same.dll", "abc");
  write("empty.dat", "");
  // Same length as "abc", so only the content tells that it changed.
  write("changed.dll", "abd");
  write("locked.dll", "abc");
  fs::create_directories(m_dir / "folder.dll");
  const std::vector<play::FileEntry> kept = {
      with_digest("missing.dll", sha256_of_abc), with_digest("same.dll", sha256_of_abc),
      with_digest("changed.dll", sha256_of_abc), with_digest("empty.dat", sha256_of_nothing),
      with_digest("locked.dll", sha256_of_abc),  with_digest("folder.dll", sha256_of_abc),
  };

  // Held open without sharing, so the plan cannot read it.
  const win::FileHandle lock(CreateFileW((m_dir / "locked.dll").c_str(), GENERIC_READ, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The locked file's content matches its digest, so without the lock it would rightly be left out
  // of the plan. The handle is released when the test body ends, before the teardown deletes the
  // folder.
  ASSERT_TRUE(lock);

  const auto to_download = files_to_download(m_dir, kept);
  // The result follows the order of the kept list. An unreadable file or a folder in a file's
  // place counts as needing a download instead of stopping the plan.
  EXPECT_EQ(names_of(to_download), (Names{"missing.dll", "changed.dll", "locked.dll", "folder.dll"}));
  ASSERT_FALSE(to_download.empty());
  EXPECT_EQ(to_download[0].sha256, sha256_of_abc);
  EXPECT_EQ(to_download[0].url, "http://127.0.0.1/f");
  EXPECT_EQ(to_download[0].size, 3u);
}

TEST_F(InstalledFiles, NothingKeptMeansNothingToDownload) {
  write("same.dll", "abc");
  // A file on disk that is not in the list is ignored.
  EXPECT_TRUE(files_to_download(m_dir, {}).empty());
  EXPECT_TRUE(files_to_download(m_dir / "not-installed", {}).empty());
  // A missing install folder is no error: every listed file simply counts as missing.
  EXPECT_EQ(files_to_download(m_dir / "not-installed", {with_digest("same.dll", sha256_of_abc)}).size(), 1u);
}

} // namespace
} // namespace setup
