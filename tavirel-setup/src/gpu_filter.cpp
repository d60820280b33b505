// The GPU filter of the download plan: which optional libraries this machine's GPU can use.
// Platform-free.
#include "tavirel-setup/src/plan.hpp"

#include "platform/base/text.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace setup {
namespace {

// The optional libraries that only some GPUs can use, with the lowest score that keeps each.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 10> gpu_thresholds{{
    {"nvvfxvideoframegeneration.dll", 89},
    {"nvvfxvideosuperres.dll", 75},
    {"nvngx_vsr.dll", 75},
    {"nvvideoeffects.dll", 75},
    {"nvcvimage.dll", 75},
    {"cudart64_12.dll", 75},
    {"nvngxruntime.dll", 75},
    {"msvcp140.dll", 75},
    {"vcruntime140.dll", 75},
    {"vcruntime140_1.dll", 75},
}};

const std::uint32_t* threshold_of(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  for (const auto& [table_name, threshold] : gpu_thresholds)
    if (table_name == lower) return &threshold;
  return nullptr;
}

} // namespace

GpuFilterResult filter_for_gpu(const std::vector<play::FileEntry>& files, bool found, std::uint32_t best) {
  GpuFilterResult result;
  for (const auto& entry : files) {
    const std::uint32_t* threshold = entry.optional ? threshold_of(entry.name) : nullptr;
    if (threshold == nullptr || (found && best >= *threshold)) {
      result.kept.push_back(entry);
    } else {
      result.skipped_bytes += entry.size;  // unsigned: wraps around like the sizes it sums
    }
  }
  return result;
}

} // namespace setup
