// A stand-in for NVIDIA's nvcuda.dll with the four entry points the setup's GPU probe calls.
// Its answers come from environment variables, read afresh on every call because the setup
// never unloads the driver between probes:
//   TAVIREL_FAKE_CUDA_DEVICES  one "major.minor" per device, comma-separated ("7.5,8.9");
//                              when unset or empty, cuInit fails as on a machine without a GPU.
//   TAVIREL_FAKE_CUDA_FAIL     comma-separated calls that fail: "init", "count", "device:N",
//                              "major:N", "minor:N" (N is the device ordinal).
#include "platform/base/text.hpp"

#include <windows.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The driver's result codes that this fake returns.
constexpr int cuda_success = 0;
constexpr int cuda_error_invalid_value = 1;
constexpr int cuda_error_unknown = 999;
constexpr int cuda_error_no_device = 100;
constexpr int cuda_error_invalid_device = 101;

constexpr int attribute_major = 75;
constexpr int attribute_minor = 76;

struct Capability {
  int major = 0;
  int minor = 0;
};

std::string environment(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
  if (length == 0 || length >= std::size(buffer)) return {};
  std::string text;
  for (DWORD i = 0; i < length; ++i) text.push_back(buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?');
  return text;
}

// The comma-separated entries of a setting, empty ones left out.
std::vector<std::string_view> entries(std::string_view text) {
  std::vector<std::string_view> parts = base::split(text, ',');
  std::erase(parts, std::string_view());
  return parts;
}

std::optional<int> to_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An entry that does not read as "major.minor" still counts as a device, one whose attribute
// queries fail, so a mistyped test shows up as a device that answers nothing.
std::vector<std::optional<Capability>> devices() {
  std::vector<std::optional<Capability>> result;
  const std::string text = environment(L"TAVIREL_FAKE_CUDA_DEVICES");
  for (const auto entry : entries(text)) {
    const auto dot = entry.find('.');
    const auto major = to_int(entry.substr(0, dot));
    const auto minor = dot == std::string_view::npos ? std::nullopt : to_int(entry.substr(dot + 1));
    if (major && minor) result.push_back(Capability{*major, *minor});
    else result.push_back(std::nullopt);
  }
  return result;
}

bool told_to_fail(std::string_view call) {
  const std::string text = environment(L"TAVIREL_FAKE_CUDA_FAIL");
  for (const auto entry : entries(text))
    if (entry == call) return true;
  return false;
}

bool told_to_fail(std::string_view call, int ordinal) {
  return told_to_fail(std::string(call) + ":" + std::to_string(ordinal));
}

} // namespace

extern "C" {

__declspec(dllexport) int cuInit(unsigned int flags) {
  if (flags != 0) return cuda_error_invalid_value;
  if (told_to_fail("init")) return cuda_error_unknown;
  if (devices().empty()) return cuda_error_no_device;
  return cuda_success;
}

__declspec(dllexport) int cuDeviceGetCount(int* count) {
  if (count == nullptr) return cuda_error_invalid_value;
  if (told_to_fail("count")) return cuda_error_unknown;
  *count = static_cast<int>(devices().size());
  return cuda_success;
}

// The device handle is the ordinal itself.
__declspec(dllexport) int cuDeviceGet(int* device, int ordinal) {
  if (device == nullptr) return cuda_error_invalid_value;
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= devices().size()) return cuda_error_invalid_device;
  if (told_to_fail("device", ordinal)) return cuda_error_unknown;
  *device = ordinal;
  return cuda_success;
}

__declspec(dllexport) int cuDeviceGetAttribute(int* value, int attribute, int device) {
  if (value == nullptr) return cuda_error_invalid_value;
  const auto all = devices();
  if (device < 0 || static_cast<std::size_t>(device) >= all.size()) return cuda_error_invalid_device;
  if (attribute != attribute_major && attribute != attribute_minor) return cuda_error_invalid_value;
  const bool major = attribute == attribute_major;
  if (told_to_fail(major ? "major" : "minor", device)) return cuda_error_unknown;
  const auto& capability = all[static_cast<std::size_t>(device)];
  if (!capability) return cuda_error_unknown;
  *value = major ? capability->major : capability->minor;
  return cuda_success;
}

} // extern "C"
