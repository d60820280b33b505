// The download plan: what this machine gets (the GPU decides some optional libraries) and which
// of those files still have to be fetched. Nothing here fails. filter_for_gpu is platform-free;
// the probe and the digests of installed files are Windows code.
#pragma once
#include "tavirel-play/src/manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace setup {

struct GpuCapability {
  bool found = false;      // at least one CUDA device answered both questions
  std::uint32_t best = 0;  // highest major * 10 + minor among them
};

// Asks the system folder's nvcuda.dll; every failure gives {false, 0}. The library stays loaded.
[[nodiscard]] GpuCapability cuda_compute_capability();

struct GpuFilterResult {
  std::vector<play::FileEntry> kept;    // in manifest order
  std::uint64_t skipped_bytes = 0;
};

[[nodiscard]] GpuFilterResult filter_for_gpu(const std::vector<play::FileEntry>& files, bool found, std::uint32_t best);

// The entries of kept whose installed file is missing, unreadable or has another SHA-256.
[[nodiscard]] std::vector<play::FileEntry> files_to_download(const std::filesystem::path& install_dir,
                                                       const std::vector<play::FileEntry>& kept);

} // namespace setup
