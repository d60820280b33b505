// The front end's platform-free parts: settings, limits, adapter order, row padding.
#include "platform/gpu/environment.hpp"
#include "platform/gpu/front.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace gpu;

// Stands in for the process environment: the lookup reads a map, so a test can set variables
// without touching state that other tests share. A name missing from the map gives nullopt, which
// is how an unset variable looks to the reader of the settings.
EnvironmentSettings settings_of(std::map<std::string, std::string> values) {
  return environment_settings_from([&](std::string_view name) -> std::optional<std::string> {
    // The map has no transparent comparison, so the string_view has to become a std::string before
    // find accepts it.
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  });
}

TEST(Environment, NoSettingsGiveTheDefaults) {
  const auto settings = settings_of({});
  // 62 is 2 + 4 + 8 + 16 + 32, so every back end bit used in the list test below except noop,
  // which is 1 and has to be asked for.
  EXPECT_EQ(std::to_underlying(settings.backends), 62u);
  // 32 is the indirect validation bit, the one flag that is on without being set.
  EXPECT_EQ(std::to_underlying(settings.flags), 32u);
  EXPECT_EQ(settings.backend_options.gl_minor_version, GlMinorVersion::automatic);
  EXPECT_EQ(settings.backend_options.dx12_shader_compiler, Dx12Compiler::fxc);
  EXPECT_EQ(settings.backend_options.dx12_presentation, Dx12Presentation::window_handle);
  EXPECT_EQ(settings.backend_options.dx12_latency_waitable, Dx12LatencyWaitable::wait);
  EXPECT_FALSE(settings.backend_options.noop_backend);
  EXPECT_EQ(settings.power_preference, PowerPreference::high_performance);
}

TEST(Environment, BackendLists) {
  // Names are matched without regard to case or surrounding spaces, and several spellings share
  // one bit: gl, gles and opengl are 16, dx12 and d3d12 are 8, so "dx12,gl" gives 24. Unknown
  // names add nothing, so a list made only of them gives 0 and does not fall back to the default
  // 62.
  const struct {
    const char* list;
    std::uint32_t mask;
  } cases[] = {
      {"dx12,gl", 24}, {" DX12 , GL ", 24}, {"D3d12,OpenGL", 24}, {"vk,mtl,webgpu,noop", 2 | 4 | 32 | 1},
      {"gles", 16},    {"vulkan", 2},       {"nothing,else", 0},  {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(std::to_underlying(settings_of({{"TAVIREL_GPU_BACKENDS", c.list}}).backends), c.mask) << c.list;
}

// A flag variable that is present switches its bit on unless its value is "0", so even "false"
// switches validation on. Bits whose variable is absent keep their default.
TEST(Environment, FlagsAreClearedOnlyByZero) {
  EXPECT_EQ(std::to_underlying(settings_of({{"TAVIREL_GPU_VALIDATION", "1"}}).flags), 32u | 2u);
  EXPECT_EQ(std::to_underlying(settings_of({{"TAVIREL_GPU_VALIDATION", "false"}}).flags), 32u | 2u);
  EXPECT_EQ(std::to_underlying(settings_of({{"TAVIREL_GPU_INDIRECT_VALIDATION", "0"}}).flags), 0u);
  // Validation is off by default, so its "0" changes nothing here; debug adds 1 to the default 32.
  EXPECT_EQ(std::to_underlying(settings_of({{"TAVIREL_GPU_DEBUG", ""}, {"TAVIREL_GPU_VALIDATION", "0"}}).flags), 32u | 1u);
}

TEST(Environment, OptionsAndPowerPreference) {
  const auto settings = settings_of({{"TAVIREL_GPU_GL_MINOR_VERSION", "2"},
                                     {"TAVIREL_GPU_DX12_COMPILER", "DynamicDXC"},
                                     {"TAVIREL_GPU_DX12_PRESENTATION", "Visual"},
                                     {"TAVIREL_GPU_DX12_LATENCY_WAITABLE", "dontwait"},
                                     {"TAVIREL_GPU_NOOP", "1"},
                                     {"TAVIREL_GPU_POWER_PREFERENCE", "LOW"}});
  EXPECT_EQ(settings.backend_options.gl_minor_version, GlMinorVersion::version_2);
  EXPECT_EQ(settings.backend_options.dx12_shader_compiler, Dx12Compiler::dynamic_dxc);
  EXPECT_EQ(settings.backend_options.dx12_presentation, Dx12Presentation::composition_visual);
  EXPECT_EQ(settings.backend_options.dx12_latency_waitable, Dx12LatencyWaitable::dont_wait);
  EXPECT_TRUE(settings.backend_options.noop_backend);
  EXPECT_EQ(settings.power_preference, PowerPreference::low_power);

  // Unlike the flags, the noop back end is enabled by "1" but not by "true".
  EXPECT_FALSE(settings_of({{"TAVIREL_GPU_NOOP", "true"}}).backend_options.noop_backend);
  // An unknown word falls back to the default, whereas "none" is a preference in its own right and
  // must not be taken for a missing value.
  EXPECT_EQ(settings_of({{"TAVIREL_GPU_POWER_PREFERENCE", "fast"}}).power_preference, PowerPreference::high_performance);
  EXPECT_EQ(settings_of({{"TAVIREL_GPU_POWER_PREFERENCE", "none"}}).power_preference, PowerPreference::none);
  EXPECT_EQ(settings_of({{"TAVIREL_GPU_DX12_COMPILER", "staticdxc"}}).backend_options.dx12_shader_compiler, Dx12Compiler::static_dxc);
  EXPECT_EQ(settings_of({{"TAVIREL_GPU_GL_MINOR_VERSION", "7"}}).backend_options.gl_minor_version, GlMinorVersion::automatic);
}

TEST(Limits, WebGl2LimitsAreTheSmallerSet) {
  const auto webgl2 = downlevel_webgl2_limits();
  EXPECT_EQ(webgl2.max_texture_dimension_1d, 2048u);
  EXPECT_EQ(webgl2.max_texture_dimension_2d, 2048u);
  EXPECT_EQ(webgl2.max_texture_dimension_3d, 256u);
  EXPECT_EQ(webgl2.max_uniform_buffer_binding_size, 16384u);
  EXPECT_EQ(webgl2.max_storage_buffers_per_shader_stage, 0u);
  EXPECT_EQ(webgl2.max_inter_stage_shader_components, 31u);
  EXPECT_EQ(webgl2.max_color_attachments, 4u);
  EXPECT_EQ(webgl2.max_bindings_per_bind_group, 1000u);
  const auto defaults = default_limits();
  EXPECT_EQ(defaults.max_texture_dimension_2d, 8192u);
  EXPECT_EQ(defaults.max_storage_buffer_binding_size, 134217728u);
  EXPECT_EQ(defaults.max_compute_workgroup_size_z, 64u);
  // The first argument is what is asked, the second what is available; an empty result means the
  // request fits. The whole WebGL2 set has to fit within the defaults, alignments included.
  EXPECT_FALSE(limits_shortfall(webgl2, defaults).has_value());
}

TEST(Limits, ShortfallNamesTheFirstLimitMissed) {
  auto asked = default_limits();
  asked.max_texture_dimension_2d = 16384;
  EXPECT_EQ(limits_shortfall(asked, default_limits()), "max_texture_dimension_2d: 16384 asked, 8192 available");
  asked = default_limits();
  // Alignments compare the other way round from sizes: a smaller one demands more of the adapter,
  // so 64 is refused where 256 is the least on offer.
  asked.min_uniform_buffer_offset_alignment = 64;
  EXPECT_EQ(limits_shortfall(asked, default_limits()), "min_uniform_buffer_offset_alignment: 64 asked, 256 at least");
  // 300 is larger than 256 and still refused, so being large enough does not suffice for an
  // alignment; 512, a multiple of 256, passes below.
  asked.min_uniform_buffer_offset_alignment = 300;
  EXPECT_TRUE(limits_shortfall(asked, default_limits()).has_value());
  asked.min_uniform_buffer_offset_alignment = 512;
  EXPECT_FALSE(limits_shortfall(asked, default_limits()).has_value());
}

TEST(AdapterOrder, ByPowerPreference) {
  using enum DeviceType;
  // The results are positions in this list, not types. The two discrete GPUs at 3 and 5 show that
  // equals keep their listed order, and the CPU at 0 goes last unless the preference is none,
  // which leaves the list as it is.
  const std::vector<DeviceType> types = {cpu, integrated_gpu, other, discrete_gpu, virtual_gpu, discrete_gpu};
  EXPECT_EQ(detail::order_by_preference(types, PowerPreference::high_performance), (std::vector<std::size_t>{3, 5, 1, 2, 4, 0}));
  EXPECT_EQ(detail::order_by_preference(types, PowerPreference::low_power), (std::vector<std::size_t>{1, 3, 5, 2, 4, 0}));
  EXPECT_EQ(detail::order_by_preference(types, PowerPreference::none), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(CopyRows, PaddedTo256Bytes) {
  // 540 texels of 4 bytes make 2160, which rounds up to 9 * 256 = 2304. A row that is already a
  // multiple, 64 * 4 = 256, gains no padding.
  EXPECT_EQ(padded_bytes_per_row(540, 4), 2304u);
  EXPECT_EQ(padded_bytes_per_row(64, 4), 256u);
  EXPECT_EQ(padded_bytes_per_row(1, 4), 256u);
  EXPECT_EQ(padded_bytes_per_row(65, 4), 512u);
}

TEST(Instance, WithoutBackEndsOffersNoAdapterButStarts) {
  // Asking only for back ends that offer no adapter is not an error at creation. The instance is
  // valid and lists nothing, and the failure surfaces as the error text of request_adapter.
  const auto instance = create_instance({.backends = Backends::vulkan | Backends::metal | Backends::noop});
  ASSERT_TRUE(instance);
  EXPECT_TRUE(instance.enumerate_adapters().empty());
  const auto adapter = instance.request_adapter({});
  ASSERT_FALSE(adapter.has_value());
  EXPECT_EQ(adapter.error(), "no adapter is available");
}

}  // namespace
