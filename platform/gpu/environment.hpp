// The GPU layer's own environment settings: which back ends an instance uses, its flags and
// back-end options, and the preferred kind of adapter. Reading them never fails: an absent
// setting, one that is not valid Unicode, or an unrecognised value leaves that role's default.
//
//   TAVIREL_GPU_BACKENDS            comma-separated: vulkan|vk, dx12|d3d12, metal|mtl,
//                                   opengl|gles|gl, webgpu, noop (absent: all primary + gl)
//   TAVIREL_GPU_VALIDATION, TAVIREL_GPU_DEBUG, TAVIREL_GPU_DISCARD_LABELS,
//   TAVIREL_GPU_ALLOW_NONCOMPLIANT, TAVIREL_GPU_GPU_BASED_VALIDATION,
//   TAVIREL_GPU_INDIRECT_VALIDATION  "0" clears the flag, anything else sets it
//   TAVIREL_GPU_GL_MINOR_VERSION    automatic|0|1|2
//   TAVIREL_GPU_DX12_COMPILER       fxc|dxc|dynamicdxc|staticdxc
//   TAVIREL_GPU_DX12_PRESENTATION   visual|dxgifromvisual (else the window handle)
//   TAVIREL_GPU_DX12_LATENCY_WAITABLE  none|wait|dontwait
//   TAVIREL_GPU_NOOP                exactly "1" enables the no-op back end
//   TAVIREL_GPU_POWER_PREFERENCE    low|high|none
// Values are compared in lower case, except TAVIREL_GPU_NOOP.
#pragma once
#include "platform/gpu/types.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gpu {

struct EnvironmentSettings {
  Backends backends = Backends::primary | Backends::gl;
  InstanceFlags flags = InstanceFlags::indirect_call_validation;
  BackendOptions backend_options;
  PowerPreference power_preference = PowerPreference::high_performance;
};

// A setting's value, or none when it is absent or not valid Unicode.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

[[nodiscard]] EnvironmentSettings environment_settings_from(const EnvironmentLookup& lookup);
// The settings of this process's environment, read now.
[[nodiscard]] EnvironmentSettings read_environment_settings();
// The back-end bits a back-end list names; unknown names add nothing.
[[nodiscard]] Backends parse_backend_list(std::string_view list);

}  // namespace gpu
