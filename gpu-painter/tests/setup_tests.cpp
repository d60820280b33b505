// The painter's configuration: defaults from the GPU layer's settings, the device request, the
// depth formats of the shell's bits and the instance request.
#include "gpu-painter/src/setup.hpp"

#include "platform/gpu/backend.hpp"

#include <gtest/gtest.h>

#include <map>

namespace gpu_painter {
namespace {

// Settings come from a map and not from the process environment, so tests neither disturb each
// other nor depend on the machine. The lookup refers to the parameter and is valid only while this
// function runs. An absent name gives no value, whereas a name set to an empty text gives an empty
// string; the row for discarding labels relies on that difference.
GpuSetup setup_of(std::map<std::string, std::string> values) {
  return gpu_setup_defaults_from([&](std::string_view name) -> std::optional<std::string> {
    // A map with std::string keys and the default ordering cannot be searched with a string_view,
    // hence the copy.
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  });
}

// Plain numbers let the tests write combined flags as sums and let a failure print them readably.
std::uint32_t bits(gpu::Backends backends) { return std::to_underlying(backends); }
std::uint32_t bits(gpu::InstanceFlags flags) { return std::to_underlying(flags); }

TEST(GpuSetupDefaults, WithoutSettings) {
  const GpuSetup setup = setup_of({});
  // 62 is 2 + 4 + 8 + 16 + 32: each back end the setting rows below can name, except noop, whose
  // bit is 1.
  EXPECT_EQ(bits(setup.backends), 62u);
  // The 32 is the indirect validation flag, the one flag on by default. Setting its variable to 0
  // brings the flags down to 0.
  EXPECT_EQ(bits(setup.instance_flags), 32u);
  EXPECT_EQ(setup.backend_options.gl_minor_version, gpu::GlMinorVersion::automatic);
  EXPECT_EQ(setup.backend_options.dx12_shader_compiler, gpu::Dx12Compiler::fxc);
  EXPECT_EQ(setup.backend_options.dx12_presentation, gpu::Dx12Presentation::window_handle);
  EXPECT_EQ(setup.backend_options.dx12_latency_waitable, gpu::Dx12LatencyWaitable::wait);
  EXPECT_FALSE(setup.backend_options.noop_backend);
  EXPECT_EQ(setup.power_preference, gpu::PowerPreference::high_performance);
  ASSERT_TRUE(setup.device_descriptor);
}

// Each case sets one variable and leaves the others unset. The struct's member defaults are the
// values without settings, so a row names only what it changes, and the four checks also prove
// that the rest stayed as it was.
TEST(GpuSetupDefaults, EachSettingRow) {
  struct Case {
    const char* name;
    const char* value;
    std::uint32_t backends = 62;
    // Each flag variable moves one bit: debug 1, validation 2, discard labels 4, noncompliant 8,
    // GPU-based validation 16 and indirect validation 32. Only the text 0 switches off; other
    // texts, among them "false" and the empty one, switch on.
    std::uint32_t flags = 32;
    // Stricter than the flags: just the exact text 1 turns it on, while "true" and " 1" leave it
    // off. It is also separate from the noop bit in the back end list, which stays clear in that
    // row.
    bool noop = false;
    gpu::PowerPreference power = gpu::PowerPreference::high_performance;
  };
  // Back end names are trimmed, compared without regard to case and may have aliases, so "D3D12,
  // OpenGL" equals "dx12,gl", 8 + 16 = 24. Unknown names add nothing: "directx,opengl2" gives 0
  // and does not fall back to the default 62. An unknown power preference, in contrast, does fall
  // back to high performance.
  const Case cases[] = {
      {.name = "TAVIREL_GPU_BACKENDS", .value = "dx12,gl", .backends = 24},
      {.name = "TAVIREL_GPU_BACKENDS", .value = "  DX12 ,  Gl ", .backends = 24},
      {.name = "TAVIREL_GPU_BACKENDS", .value = "D3D12, OpenGL", .backends = 24},
      {.name = "TAVIREL_GPU_BACKENDS", .value = "directx,opengl2", .backends = 0},
      {.name = "TAVIREL_GPU_BACKENDS", .value = "vk,metal,webgpu,noop,gles", .backends = 2 | 4 | 32 | 1 | 16},
      {.name = "TAVIREL_GPU_VALIDATION", .value = "0", .flags = 32},
      {.name = "TAVIREL_GPU_VALIDATION", .value = "1", .flags = 32 | 2},
      {.name = "TAVIREL_GPU_VALIDATION", .value = "false", .flags = 32 | 2},
      {.name = "TAVIREL_GPU_DEBUG", .value = "yes", .flags = 32 | 1},
      {.name = "TAVIREL_GPU_DISCARD_LABELS", .value = "", .flags = 32 | 4},
      {.name = "TAVIREL_GPU_ALLOW_NONCOMPLIANT", .value = "1", .flags = 32 | 8},
      {.name = "TAVIREL_GPU_GPU_BASED_VALIDATION", .value = "1", .flags = 32 | 16},
      {.name = "TAVIREL_GPU_INDIRECT_VALIDATION", .value = "0", .flags = 0},
      {.name = "TAVIREL_GPU_NOOP", .value = "1", .noop = true},
      {.name = "TAVIREL_GPU_NOOP", .value = "true"},
      {.name = "TAVIREL_GPU_NOOP", .value = " 1"},
      {.name = "TAVIREL_GPU_POWER_PREFERENCE", .value = "low", .power = gpu::PowerPreference::low_power},
      {.name = "TAVIREL_GPU_POWER_PREFERENCE", .value = "NONE", .power = gpu::PowerPreference::none},
      {.name = "TAVIREL_GPU_POWER_PREFERENCE", .value = "High"},
      {.name = "TAVIREL_GPU_POWER_PREFERENCE", .value = "fastest"},
  };
  for (const Case& c : cases) {
    // The setup is built anew for each case, so no setting carries over to the next row.
    const GpuSetup setup = setup_of({{c.name, c.value}});
    EXPECT_EQ(bits(setup.backends), c.backends) << c.name << "=" << c.value;
    EXPECT_EQ(bits(setup.instance_flags), c.flags) << c.name << "=" << c.value;
    EXPECT_EQ(setup.backend_options.noop_backend, c.noop) << c.name << "=" << c.value;
    EXPECT_EQ(setup.power_preference, c.power) << c.name << "=" << c.value;
  }
}

// Each option is parsed on its own, and a text that is not recognised gives the default: "clang"
// gives fxc and "later" gives wait, the same as with no setting.
TEST(GpuSetupDefaults, BackEndOptions) {
  EXPECT_EQ(setup_of({{"TAVIREL_GPU_GL_MINOR_VERSION", "1"}}).backend_options.gl_minor_version,
            gpu::GlMinorVersion::version_1);
  EXPECT_EQ(setup_of({{"TAVIREL_GPU_GL_MINOR_VERSION", "Automatic"}}).backend_options.gl_minor_version,
            gpu::GlMinorVersion::automatic);
  EXPECT_EQ(setup_of({{"TAVIREL_GPU_DX12_COMPILER", "DXC"}}).backend_options.dx12_shader_compiler,
            gpu::Dx12Compiler::dynamic_dxc);
  // The choice is kept as given at this stage. It is instance_descriptor_for that later replaces a
  // static DXC with fxc.
  EXPECT_EQ(setup_of({{"TAVIREL_GPU_DX12_COMPILER", "staticdxc"}}).backend_options.dx12_shader_compiler,
            gpu::Dx12Compiler::static_dxc);
  EXPECT_EQ(setup_of({{"TAVIREL_GPU_DX12_COMPILER", "clang"}}).backend_options.dx12_shader_compiler,
            gpu::Dx12Compiler::fxc);
  EXPECT_EQ(setup_of({{"TAVIREL_GPU_DX12_PRESENTATION", "DxgiFromVisual"}}).backend_options.dx12_presentation,
            gpu::Dx12Presentation::composition_visual);
  EXPECT_EQ(setup_of({{"TAVIREL_GPU_DX12_LATENCY_WAITABLE", "none"}}).backend_options.dx12_latency_waitable,
            gpu::Dx12LatencyWaitable::none);
  EXPECT_EQ(setup_of({{"TAVIREL_GPU_DX12_LATENCY_WAITABLE", "later"}}).backend_options.dx12_latency_waitable,
            gpu::Dx12LatencyWaitable::wait);
}

TEST(PainterConfigDefaults, VsyncNoLatencyAndSkippingHandler) {
  const PainterConfig config = painter_config_defaults();
  EXPECT_EQ(config.present_mode, gpu::PresentMode::auto_vsync);
  // Unset is not the same as zero: no latency is asked for at all.
  EXPECT_FALSE(config.max_frame_latency.has_value());
  // The handler is dereferenced in the loop, so an empty one has to stop the test first.
  ASSERT_TRUE(config.surface_error_handler);
  // The default handler gives the same answer to these four errors: leave out this frame.
  for (const auto error : {SurfaceError::timeout, SurfaceError::outdated, SurfaceError::lost, SurfaceError::other})
    EXPECT_EQ((*config.surface_error_handler)(error), SurfaceFailureAction::skip_frame);
  EXPECT_TRUE(config.gpu_setup.device_descriptor);
}

// One table drives both descriptors: each row names a limit, says where it lives in the struct and
// gives its value for GL and for the other back ends.
TEST(DefaultDeviceDescriptor, LimitsForGlAndOtherBackEnds) {
  struct Row {
    const char* name;
    // Limits are 64 or 32 bits wide and a pointer to member has a fixed type, so a row has one
    // pointer for each width. Exactly one of the two is set; the other stays null.
    std::uint64_t gpu::Limits::*wide = nullptr;
    std::uint32_t gpu::Limits::*narrow = nullptr;
    // Both expected values are 64 bits wide so that either kind of limit can be compared without
    // loss.
    std::uint64_t gl, other;
  };
  using L = gpu::Limits;
  // The GL column has zeros for storage buffers, storage textures and compute, so a device
  // requested with it cannot use them. A 2D texture may be 8,192 on a side for both, while the 1D
  // limit is 2,048 on GL and 8,192 elsewhere. The rows after the equal ones guard against a change
  // that reaches only one column.
  const Row rows[] = {
      {"max_texture_dimension_1d", nullptr, &L::max_texture_dimension_1d, 2048, 8192},
      {"max_texture_dimension_2d", nullptr, &L::max_texture_dimension_2d, 8192, 8192},
      {"max_texture_dimension_3d", nullptr, &L::max_texture_dimension_3d, 256, 2048},
      {"max_dynamic_storage_buffers", nullptr, &L::max_dynamic_storage_buffers_per_pipeline_layout, 0, 4},
      {"max_storage_buffers", nullptr, &L::max_storage_buffers_per_shader_stage, 0, 8},
      {"max_storage_textures", nullptr, &L::max_storage_textures_per_shader_stage, 0, 4},
      {"max_uniform_buffers", nullptr, &L::max_uniform_buffers_per_shader_stage, 11, 12},
      {"max_uniform_buffer_binding_size", &L::max_uniform_buffer_binding_size, nullptr, 16384, 65536},
      {"max_storage_buffer_binding_size", &L::max_storage_buffer_binding_size, nullptr, 0, 134217728},
      {"max_vertex_buffer_array_stride", nullptr, &L::max_vertex_buffer_array_stride, 255, 2048},
      {"max_inter_stage_shader_components", nullptr, &L::max_inter_stage_shader_components, 31, 60},
      {"max_color_attachments", nullptr, &L::max_color_attachments, 4, 8},
      {"max_compute_workgroup_storage_size", nullptr, &L::max_compute_workgroup_storage_size, 0, 16384},
      {"max_compute_invocations_per_workgroup", nullptr, &L::max_compute_invocations_per_workgroup, 0, 256},
      {"max_compute_workgroup_size_x", nullptr, &L::max_compute_workgroup_size_x, 0, 256},
      {"max_compute_workgroup_size_y", nullptr, &L::max_compute_workgroup_size_y, 0, 256},
      {"max_compute_workgroup_size_z", nullptr, &L::max_compute_workgroup_size_z, 0, 64},
      {"max_compute_workgroups_per_dimension", nullptr, &L::max_compute_workgroups_per_dimension, 0, 65535},
      // Equal for both.
      {"max_texture_array_layers", nullptr, &L::max_texture_array_layers, 256, 256},
      {"max_bind_groups", nullptr, &L::max_bind_groups, 4, 4},
      {"max_bindings_per_bind_group", nullptr, &L::max_bindings_per_bind_group, 1000, 1000},
      {"max_dynamic_uniform_buffers", nullptr, &L::max_dynamic_uniform_buffers_per_pipeline_layout, 8, 8},
      {"max_sampled_textures", nullptr, &L::max_sampled_textures_per_shader_stage, 16, 16},
      {"max_samplers", nullptr, &L::max_samplers_per_shader_stage, 16, 16},
      {"max_vertex_buffers", nullptr, &L::max_vertex_buffers, 8, 8},
      {"max_buffer_size", &L::max_buffer_size, nullptr, 268435456, 268435456},
      {"max_vertex_attributes", nullptr, &L::max_vertex_attributes, 16, 16},
      {"min_uniform_buffer_offset_alignment", nullptr, &L::min_uniform_buffer_offset_alignment, 256, 256},
      {"min_storage_buffer_offset_alignment", nullptr, &L::min_storage_buffer_offset_alignment, 256, 256},
      {"max_color_attachment_bytes_per_sample", nullptr, &L::max_color_attachment_bytes_per_sample, 32, 32},
      {"max_non_sampler_bindings", nullptr, &L::max_non_sampler_bindings, 1000000, 1000000},
      {"max_binding_array_elements", nullptr, &L::max_binding_array_elements_per_shader_stage, 0, 0},
      {"max_binding_array_sampler_elements", nullptr, &L::max_binding_array_sampler_elements_per_shader_stage, 0, 0},
      {"min_subgroup_size", nullptr, &L::min_subgroup_size, 0, 0},
      {"max_subgroup_size", nullptr, &L::max_subgroup_size, 0, 0},
      {"max_push_constant_size", nullptr, &L::max_push_constant_size, 0, 0},
      {"max_blas_primitive_count", nullptr, &L::max_blas_primitive_count, 0, 0},
      {"max_blas_geometry_count", nullptr, &L::max_blas_geometry_count, 0, 0},
      {"max_tlas_instance_count", nullptr, &L::max_tlas_instance_count, 0, 0},
      {"max_acceleration_structures", nullptr, &L::max_acceleration_structures_per_shader_stage, 0, 0},
  };
  const gpu::DeviceDescriptor gl = device_descriptor_for(gpu::BackendType::gl);
  const gpu::DeviceDescriptor dx12 = device_descriptor_for(gpu::BackendType::dx12);
  const auto value = [](const gpu::Limits& limits, const Row& row) -> std::uint64_t {
    // The non-null pointer decides which member is read, since going through a null pointer to
    // member is undefined. A 32-bit limit is widened on return.
    return row.wide ? limits.*row.wide : limits.*row.narrow;
  };
  for (const Row& row : rows) {
    EXPECT_EQ(value(gl.required_limits, row), row.gl) << row.name;
    EXPECT_EQ(value(dx12.required_limits, row), row.other) << row.name;
  }
  // These fields do not depend on the back end, so both descriptors must agree on them.
  for (const auto* descriptor : {&gl, &dx12}) {
    EXPECT_EQ(descriptor->label, "ui gpu device");
    EXPECT_EQ(descriptor->required_features, gpu::Features::none);
    EXPECT_EQ(descriptor->memory_hints, gpu::MemoryHints::performance);
  }
  // Vulkan stands for the rest of the "other" column. Comparing the whole struct also covers
  // limits that have no row in the table.
  EXPECT_EQ(device_descriptor_for(gpu::BackendType::vulkan).required_limits, dx12.required_limits);
}

// An adapter that only tells its back end.
class InfoOnlyAdapter : public gpu::detail::AdapterBase {
public:
  // The back end is written into the info inherited from the base, which is where a descriptor
  // function given only an adapter can find it.
  explicit InfoOnlyAdapter(gpu::BackendType backend) { info.backend = backend; }
  gpu::SurfaceCapabilities surface_capabilities(void*) override { return {}; }
  // The test makes descriptors but no device, so a request for one is answered with an error.
  std::expected<gpu::detail::Ref<gpu::detail::DeviceBase>, std::string> create_device(const gpu::DeviceDescriptor&) override {
    return std::unexpected("no devices here");
  }
};

// Goes through the function stored in the setup, as opposed to calling device_descriptor_for
// directly, and expects the same limits for the adapter's back end.
TEST(DefaultDeviceDescriptor, AsksTheAdapterForItsBackEnd) {
  const GpuSetup setup = setup_of({});
  for (const auto backend : {gpu::BackendType::gl, gpu::BackendType::dx12}) {
    // Declared before the adapter that is built from its pointer, so it is destroyed after it, as
    // locals go in reverse order.
    const gpu::detail::Ref<InfoOnlyAdapter> object = gpu::detail::make_ref<InfoOnlyAdapter>(backend);
    const gpu::Adapter adapter(object.get());
    const gpu::DeviceDescriptor made = (*setup.device_descriptor)(adapter);
    EXPECT_EQ(made.required_limits, device_descriptor_for(backend).required_limits);
    // This value is the same for both back ends and cannot tell them apart; the comparison of the
    // whole limits above does.
    EXPECT_EQ(made.required_limits.max_texture_dimension_2d, 8192u);
  }
  const gpu::detail::Ref<InfoOnlyAdapter> gl = gpu::detail::make_ref<InfoOnlyAdapter>(gpu::BackendType::gl);
  // Calls the default function by name. The 1D limit of 2,048 shows that GL was recognised,
  // because other back ends have 8,192.
  EXPECT_EQ(default_device_descriptor(gpu::Adapter(gl.get())).required_limits.max_texture_dimension_1d, 2048u);
}

// Only exact pairs have a format. 24/4 is not rounded up to 24/8, and 16/8 is refused although
// 16/0 is accepted. 0/0 means no depth attachment, and an unsupported pair gives the same empty
// result, so a caller cannot tell the two apart. 0/8 gives a format with stencil only.
TEST(DepthFormat, FromDepthAndStencilBits) {
  using gpu::TextureFormat;
  struct Case {
    std::uint8_t depth, stencil;
    std::optional<TextureFormat> format;
  };
  const Case cases[] = {
      {0, 8, TextureFormat::stencil8},
      {16, 0, TextureFormat::depth16_unorm},
      {24, 0, TextureFormat::depth24_plus},
      {24, 8, TextureFormat::depth24_plus_stencil8},
      {32, 0, TextureFormat::depth32_float},
      {32, 8, TextureFormat::depth32_float_stencil8},
      {0, 0, std::nullopt},
      {24, 4, std::nullopt},
      {8, 0, std::nullopt},
      {16, 8, std::nullopt},
      {32, 16, std::nullopt},
  };
  // The bit counts are 8-bit integers, which a stream would print as characters, so the message
  // converts them to int.
  for (const Case& c : cases)
    EXPECT_EQ(depth_format_for(c.depth, c.stencil), c.format) << int(c.depth) << "/" << int(c.stencil);
}

// The request is derived from the setup without storing anything back, so the same setup can be
// changed and asked again below.
TEST(InstanceRequest, DropsTheBrowserBackEndAndNeverAsksForALinkedDxc) {
  GpuSetup setup = setup_of({{"TAVIREL_GPU_DX12_COMPILER", "staticdxc"}, {"TAVIREL_GPU_VALIDATION", "1"}});
  gpu::InstanceDescriptor descriptor = instance_descriptor_for(setup);
  // 62 - 32 = 30: the browser's bit goes and the other back ends stay.
  EXPECT_EQ(bits(descriptor.backends), 62u - 32u);
  // The flags pass through unchanged: the default 32 and the 2 from the validation setting.
  EXPECT_EQ(bits(descriptor.flags), 32u | 2u);
  // A static DXC becomes fxc, not the dynamic DXC.
  EXPECT_EQ(descriptor.backend_options.dx12_shader_compiler, gpu::Dx12Compiler::fxc);

  // Main's choice: Direct3D 12 and GL.
  setup.backends = static_cast<gpu::Backends>(24);
  // 24 is 8 + 16 and lacks the browser's bit, so it comes out unchanged.
  EXPECT_EQ(bits(instance_descriptor_for(setup).backends), 24u);
  // Only the static choice is replaced; a dynamic DXC reaches the descriptor as it is.
  setup.backend_options.dx12_shader_compiler = gpu::Dx12Compiler::dynamic_dxc;
  EXPECT_EQ(instance_descriptor_for(setup).backend_options.dx12_shader_compiler, gpu::Dx12Compiler::dynamic_dxc);
}

}  // namespace
}  // namespace gpu_painter
