/*
 * Checks which manifest entries the filter keeps for a given GPU result and how many bytes it
 * reports as skipped. A made-up manifest gives the droppable files distinct powers of two as
 * sizes, so the skipped sum alone tells which of them were dropped. The expected name lists are
 * compared in order, so the filter must also keep the manifest's order.
 */
#include "tavirel-setup/src/plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace setup {
namespace {

using Names = std::vector<std::string>;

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
// Lacks just nvvfxvideoframegeneration.dll, whose size is 1 << 0, hence the skipped_bytes of 1 in
// the cases that expect this list.
const Names without_frame_generation = {
    "TavirelPS5.exe",   "NVVFXVideoSuperRes.dll", "NVNGX_VSR.DLL",    "nvvideoeffects.dll",
    "NvCVImage.dll",    "cudart64_12.dll",        "nvngxruntime.dll", "MSVCP140.dll",
    "vcruntime140.dll", "vcruntime140_1.dll",     "msvcp140.dll",     "BeVietnamPro.ttf"};
// The ten droppable entries have bits 0 to 9 as sizes: 1 + 2 + ... + 512 = 1023.
constexpr std::uint64_t all_gpu_bytes = (1u << 10) - 1;

struct FilterCase {
  bool found;
  std::uint32_t best;
  // Refers to one of the namespace-scope lists above, which outlive every case.
  const Names& kept;
  std::uint64_t skipped_bytes;
};

TEST(FilterForGpu, KeepsWhatTheGpuCanUse) {
  // The steps lie at 75 and 89: 74 loses all ten files, 75 to 88 loses frame generation alone, and
  // 89 keeps everything. Without a found GPU the value of best does not count, as the case with 89
  // shows.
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
  // 2^64 - 1 plus 3 wraps to 2. The lower-case nvcvimage.dll is dropped too, so names match
  // whatever their case.
  EXPECT_EQ(result.skipped_bytes, 2u);
  ASSERT_EQ(result.kept.size(), 1u);
  EXPECT_EQ(result.kept[0].name, "app.dat");
  EXPECT_EQ(result.kept[0].size, 5u);
  EXPECT_EQ(result.kept[0].url, "http://127.0.0.1/x");
  EXPECT_FALSE(result.kept[0].optional);

  // An empty manifest gives an empty result, even for a GPU that may keep everything.
  EXPECT_TRUE(filter_for_gpu({}, true, 89).kept.empty());
}

} // namespace
} // namespace setup
