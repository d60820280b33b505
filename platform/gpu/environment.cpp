/*
 * Turns textual settings, fetched by name through a caller-supplied lookup, into one
 * EnvironmentSettings value. environment_settings_from starts from the struct's defaults, asks for
 * the settings one by one and writes a field only after the lookup has returned a value, so an
 * absent setting costs nothing and no setting depends on another. The back-end list goes through
 * parse_backend_list, which splits it at commas and builds a bit mask; the on/off flags are driven
 * by a table. No state outlives a call, and the process environment is reached only through the
 * lookup.
 */
#include "platform/gpu/environment.hpp"

#include <array>
#include <utility>

namespace gpu {
namespace {

// Changes ASCII letters only, independent of the locale, so the bytes of multi-byte UTF-8
// characters pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  // Text of nothing but white space must leave here, as the length computed below needs both
  // positions. For " vk " they are 1 and 2, giving length 2.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

constexpr std::array<std::pair<const char*, InstanceFlags>, 6> flag_settings = {{
    {"TAVIREL_GPU_VALIDATION", InstanceFlags::validation},
    {"TAVIREL_GPU_DEBUG", InstanceFlags::debug},
    {"TAVIREL_GPU_DISCARD_LABELS", InstanceFlags::discard_labels},
    {"TAVIREL_GPU_ALLOW_NONCOMPLIANT", InstanceFlags::allow_noncompliant_adapters},
    {"TAVIREL_GPU_GPU_BASED_VALIDATION", InstanceFlags::gpu_based_validation},
    {"TAVIREL_GPU_INDIRECT_VALIDATION", InstanceFlags::indirect_call_validation},
}};

}  // namespace

Backends parse_backend_list(std::string_view list) {
  Backends mask = Backends::none;
  const std::string text = lower(list);
  // The pieces are views into the lower-cased copy, which therefore has to outlive the loop.
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    const auto name = trim(rest.substr(0, comma));
    if (name == "vulkan" || name == "vk") mask |= Backends::vulkan;
    else if (name == "dx12" || name == "d3d12") mask |= Backends::dx12;
    else if (name == "metal" || name == "mtl") mask |= Backends::metal;
    else if (name == "opengl" || name == "gles" || name == "gl") mask |= Backends::gl;
    else if (name == "webgpu") mask |= Backends::browser_webgpu;
    else if (name == "noop") mask |= Backends::noop;
    // Tested after the name is handled, so the last piece counts too: "VK, gl" gives vulkan, then
    // gl. An empty piece, as in "vk,", matches nothing.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return mask;
}

EnvironmentSettings environment_settings_from(const EnvironmentLookup& lookup) {
  EnvironmentSettings settings;
  if (const auto list = lookup("TAVIREL_GPU_BACKENDS")) settings.backends = parse_backend_list(*list);

  for (const auto& [name, flag] : flag_settings) {
    if (const auto value = lookup(name)) {
      // The raw text is compared, so an empty value or "false" sets the flag.
      if (*value == "0") settings.flags &= ~flag;
      else settings.flags |= flag;
    }
  }

  auto& options = settings.backend_options;
  // The choices below are lower-cased but not trimmed. Documented words without a branch, such as
  // "automatic" here, keep the default.
  if (const auto value = lookup("TAVIREL_GPU_GL_MINOR_VERSION")) {
    const auto text = lower(*value);
    if (text == "0") options.gl_minor_version = GlMinorVersion::version_0;
    else if (text == "1") options.gl_minor_version = GlMinorVersion::version_1;
    else if (text == "2") options.gl_minor_version = GlMinorVersion::version_2;
  }
  if (const auto value = lookup("TAVIREL_GPU_DX12_COMPILER")) {
    const auto text = lower(*value);
    if (text == "dxc" || text == "dynamicdxc") options.dx12_shader_compiler = Dx12Compiler::dynamic_dxc;
    else if (text == "staticdxc") options.dx12_shader_compiler = Dx12Compiler::static_dxc;
  }
  if (const auto value = lookup("TAVIREL_GPU_DX12_PRESENTATION")) {
    const auto text = lower(*value);
    if (text == "dxgifromvisual" || text == "visual") options.dx12_presentation = Dx12Presentation::composition_visual;
  }
  if (const auto value = lookup("TAVIREL_GPU_DX12_LATENCY_WAITABLE")) {
    const auto text = lower(*value);
    if (text == "none") options.dx12_latency_waitable = Dx12LatencyWaitable::none;
    else if (text == "dontwait") options.dx12_latency_waitable = Dx12LatencyWaitable::dont_wait;
  }
  if (const auto value = lookup("TAVIREL_GPU_NOOP")) options.noop_backend = *value == "1";

  if (const auto value = lookup("TAVIREL_GPU_POWER_PREFERENCE")) {
    const auto text = lower(*value);
    if (text == "low") settings.power_preference = PowerPreference::low_power;
    else if (text == "none") settings.power_preference = PowerPreference::none;
  }
  return settings;
}

}  // namespace gpu
