// The Windows half of the download plan: the CUDA driver probe and the digests of the installed
// files. The GPU filter, which needs neither, is in gpu_filter.cpp.
#include "tavirel-setup/src/plan.hpp"

#include "platform/base/utf.hpp"
#include "platform/win/process.hpp"
#include "tavirel-play/src/digest.hpp"

#include <windows.h>

namespace setup {
namespace {

// The driver's entry points as its API declares them: CUresult is an int (0 = success) and a
// CUdevice an int handle.
using CuInit = int(WINAPI*)(unsigned int flags);
using CuDeviceGetCount = int(WINAPI*)(int* count);
using CuDeviceGet = int(WINAPI*)(int* device, int ordinal);
using CuDeviceGetAttribute = int(WINAPI*)(int* value, int attribute, int device);

constexpr int attribute_compute_capability_major = 75;
constexpr int attribute_compute_capability_minor = 76;

template <typename Function>
Function entry_point(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A negative or zero part counts as 0; unsigned arithmetic, so odd driver answers cannot overflow.
std::uint32_t score(int major, int minor) {
  const auto part = [](int value) { return value > 0 ? static_cast<std::uint32_t>(value) : 0u; };
  return part(major) * 10u + part(minor);
}

} // namespace

GpuCapability cuda_compute_capability() {
  const auto system = win::system_folder();
  if (!system) return {};
  const std::filesystem::path driver = *system / L"nvcuda.dll";
  // Deliberately never freed: the driver starts threads of its own and does not support being
  // unloaded under them, so each probe loads it again (a no-op once loaded) and leaves it loaded.
  HMODULE module = LoadLibraryW(driver.c_str());
  if (module == nullptr) return {};

  const auto cu_init = entry_point<CuInit>(module, "cuInit");
  const auto cu_device_get_count = entry_point<CuDeviceGetCount>(module, "cuDeviceGetCount");
  const auto cu_device_get = entry_point<CuDeviceGet>(module, "cuDeviceGet");
  const auto cu_device_get_attribute = entry_point<CuDeviceGetAttribute>(module, "cuDeviceGetAttribute");
  if (!cu_init || !cu_device_get_count || !cu_device_get || !cu_device_get_attribute) return {};

  if (cu_init(0) != 0) return {};
  int count = 0;
  if (cu_device_get_count(&count) != 0) return {};

  GpuCapability result;
  for (int ordinal = 0; ordinal < count; ++ordinal) {
    int device = 0;
    if (cu_device_get(&device, ordinal) != 0) continue;
    int major = 0;
    if (cu_device_get_attribute(&major, attribute_compute_capability_major, device) != 0) continue;
    int minor = 0;
    if (cu_device_get_attribute(&minor, attribute_compute_capability_minor, device) != 0) continue;
    const std::uint32_t device_score = score(major, minor);
    if (!result.found || device_score > result.best) result.best = device_score;
    result.found = true;
  }
  return result;
}

std::vector<play::FileEntry> files_to_download(const std::filesystem::path& install_dir,
                                         const std::vector<play::FileEntry>& kept) {
  std::vector<play::FileEntry> missing;
  for (const auto& entry : kept) {
    const auto installed = play::file_sha256_hex(install_dir / base::widen(entry.name));
    if (!installed || *installed != entry.sha256) missing.push_back(entry);
  }
  return missing;
}

} // namespace setup
