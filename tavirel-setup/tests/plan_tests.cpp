#include "platform/win/handle.hpp"
#include "platform/win/process.hpp"
#include "tavirel-setup/src/plan.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace setup {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The fake driver in system32 answers from these variables of this process.
class FakeDriver {
public:
  FakeDriver(const wchar_t* devices, const wchar_t* fail) {
    SetEnvironmentVariableW(L"TAVIREL_FAKE_CUDA_DEVICES", devices);
    SetEnvironmentVariableW(L"TAVIREL_FAKE_CUDA_FAIL", fail);
  }
  ~FakeDriver() {
    SetEnvironmentVariableW(L"TAVIREL_FAKE_CUDA_DEVICES", nullptr);
    SetEnvironmentVariableW(L"TAVIREL_FAKE_CUDA_FAIL", nullptr);
  }
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;
};

struct ProbeCase {
  const char* what;
  const wchar_t* devices = nullptr;  // nullptr: unset, a machine without a usable GPU
  const wchar_t* fail = nullptr;
  bool found = false;
  std::uint32_t best = 0;
};

TEST(CudaComputeCapability, ReportsTheBestDeviceThatAnswers) {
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
  EXPECT_NE(GetModuleHandleW(dll.c_str()), nullptr);
  EXPECT_TRUE(cuda_compute_capability().found);  // a second probe still works
}

play::FileEntry entry(std::string name, std::uint64_t size, bool optional) {
  return {.name = std::move(name), .sha256 = std::string(64, 'a'), .url = "http://127.0.0.1/x",
          .size = size, .optional = optional};
}

Names names_of(const std::vector<play::FileEntry>& entries) {
  Names names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Every table name once (some in capitals), each with its own bit as size, and three entries
// that every machine keeps.
std::vector<play::FileEntry> manifest_files() {
  return {
      entry("TavirelPS5.exe", 1u << 20, false),
      entry("nvvfxvideoframegeneration.dll", 1u << 0, true),
      entry("NVVFXVideoSuperRes.dll", 1u << 1, true),
      entry("NVNGX_VSR.DLL", 1u << 2, true),
      entry("nvvideoeffects.dll", 1u << 3, true),
      entry("NvCVImage.dll", 1u << 4, true),
      entry("cudart64_12.dll", 1u << 5, true),
      entry("nvngxruntime.dll", 1u << 6, true),
      entry("MSVCP140.dll", 1u << 7, true),
      entry("vcruntime140.dll", 1u << 8, true),
      entry("vcruntime140_1.dll", 1u << 9, true),
      entry("msvcp140.dll", 1u << 21, false),        // not optional: kept whatever its name
      entry("BeVietnamPro.ttf", 1u << 22, true),     // optional but not in the table: kept
  };
}

const Names everything_kept = names_of(manifest_files());
const Names without_gpu_files = {"TavirelPS5.exe", "msvcp140.dll", "BeVietnamPro.ttf"};
const Names without_frame_generation = {
    "TavirelPS5.exe",   "NVVFXVideoSuperRes.dll", "NVNGX_VSR.DLL",    "nvvideoeffects.dll",
    "NvCVImage.dll",    "cudart64_12.dll",        "nvngxruntime.dll", "MSVCP140.dll",
    "vcruntime140.dll", "vcruntime140_1.dll",     "msvcp140.dll",     "BeVietnamPro.ttf"};
constexpr std::uint64_t all_gpu_bytes = (1u << 10) - 1;

struct FilterCase {
  bool found;
  std::uint32_t best;
  const Names& kept;
  std::uint64_t skipped_bytes;
};

TEST(FilterForGpu, KeepsWhatTheGpuCanUse) {
  const FilterCase cases[] = {
      {.found = false, .best = 0, .kept = without_gpu_files, .skipped_bytes = all_gpu_bytes},
      {.found = false, .best = 89, .kept = without_gpu_files, .skipped_bytes = all_gpu_bytes},
      {.found = true, .best = 0, .kept = without_gpu_files, .skipped_bytes = all_gpu_bytes},
      {.found = true, .best = 74, .kept = without_gpu_files, .skipped_bytes = all_gpu_bytes},
      {.found = true, .best = 75, .kept = without_frame_generation, .skipped_bytes = 1},
      {.found = true, .best = 86, .kept = without_frame_generation, .skipped_bytes = 1},
      {.found = true, .best = 88, .kept = without_frame_generation, .skipped_bytes = 1},
      {.found = true, .best = 89, .kept = everything_kept, .skipped_bytes = 0},
      {.found = true, .best = 4'000'000'000u, .kept = everything_kept, .skipped_bytes = 0},
  };
  for (const auto& c : cases) {
    const auto result = filter_for_gpu(manifest_files(), c.found, c.best);
    EXPECT_EQ(names_of(result.kept), c.kept) << c.found << " " << c.best;
    EXPECT_EQ(result.skipped_bytes, c.skipped_bytes) << c.found << " " << c.best;
  }
}

TEST(FilterForGpu, KeepsWholeEntriesAndSumsSkippedSizesWithWrapAround) {
  const std::vector<play::FileEntry> files = {
      entry("cudart64_12.dll", std::numeric_limits<std::uint64_t>::max(), true),
      entry("app.dat", 5, false),
      entry("nvcvimage.dll", 3, true),
  };
  const auto result = filter_for_gpu(files, false, 0);
  EXPECT_EQ(result.skipped_bytes, 2u);
  ASSERT_EQ(result.kept.size(), 1u);
  EXPECT_EQ(result.kept[0].name, "app.dat");
  EXPECT_EQ(result.kept[0].size, 5u);
  EXPECT_EQ(result.kept[0].url, "http://127.0.0.1/x");
  EXPECT_FALSE(result.kept[0].optional);

  EXPECT_TRUE(filter_for_gpu({}, true, 89).kept.empty());
}

// A scratch install folder, removed afterwards.
class InstalledFiles : public testing::Test {
protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("tavirel-plan-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(m_dir / name, std::ios::binary) << content;
  }
  fs::path m_dir;
};

constexpr const char* sha256_of_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* sha256_of_nothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

play::FileEntry with_digest(std::string name, std::string sha256) {
  return {.name = std::move(name), .sha256 = std::move(sha256), .url = "http://127.0.0.1/f", .size = 3};
}

TEST_F(InstalledFiles, ListsOnlyMissingChangedAndUnreadableFiles) {
  write("same.dll", "abc");
  write("empty.dat", "");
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
  ASSERT_TRUE(lock);

  const auto to_download = files_to_download(m_dir, kept);
  EXPECT_EQ(names_of(to_download), (Names{"missing.dll", "changed.dll", "locked.dll", "folder.dll"}));
  ASSERT_FALSE(to_download.empty());
  EXPECT_EQ(to_download[0].sha256, sha256_of_abc);
  EXPECT_EQ(to_download[0].url, "http://127.0.0.1/f");
  EXPECT_EQ(to_download[0].size, 3u);
}

TEST_F(InstalledFiles, NothingKeptMeansNothingToDownload) {
  write("same.dll", "abc");
  EXPECT_TRUE(files_to_download(m_dir, {}).empty());
  EXPECT_TRUE(files_to_download(m_dir / "not-installed", {}).empty());
  EXPECT_EQ(files_to_download(m_dir / "not-installed", {with_digest("same.dll", sha256_of_abc)}).size(), 1u);
}

} // namespace
} // namespace setup
