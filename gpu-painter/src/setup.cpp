/*
 * Turns the GPU layer's environment settings into the painter's set-up record, and derives from
 * that record the requests for an instance and a device. Both ways of getting the defaults meet in
 * setup_from and differ only in where the settings are read, so a setting is mapped in one place.
 * The device request is stored as a function rather than a value, because its limits depend on the
 * back end of an adapter that is chosen later.
 */
#include "gpu-painter/src/setup.hpp"

namespace gpu_painter {

namespace {

GpuSetup setup_from(const gpu::EnvironmentSettings& settings) {
  return GpuSetup{
      .backends = settings.backends,
      .instance_flags = settings.flags,
      .backend_options = settings.backend_options,
      .power_preference = settings.power_preference,
      .device_descriptor = std::make_shared<const std::function<gpu::DeviceDescriptor(const gpu::Adapter&)>>(
          [](const gpu::Adapter& adapter) { return default_device_descriptor(adapter); }),
  };
}

}  // namespace

GpuSetup gpu_setup_defaults_from(const gpu::EnvironmentLookup& lookup) {
  return setup_from(gpu::environment_settings_from(lookup));
}

GpuSetup gpu_setup_defaults() { return setup_from(gpu::read_environment_settings()); }

SurfaceErrorHandler skip_frame_handler() {
  return std::make_shared<const std::function<SurfaceFailureAction(SurfaceError)>>(
      [](SurfaceError) { return SurfaceFailureAction::skip_frame; });
}

PainterConfig painter_config_defaults() {
  return PainterConfig{
      .gpu_setup = gpu_setup_defaults(),
      .present_mode = gpu::PresentMode::auto_vsync,
      .max_frame_latency = std::nullopt,
      .surface_error_handler = skip_frame_handler(),
  };
}

gpu::DeviceDescriptor device_descriptor_for(gpu::BackendType backend) {
  // Either set of limits brings its own 2-D texture size, so the override has to come after this
  // choice.
  gpu::Limits limits = backend == gpu::BackendType::gl ? gpu::downlevel_webgl2_limits() : gpu::default_limits();
  // The font atlas and the logo need more than WebGL2's 2048; every back end here offers 8192.
  limits.max_texture_dimension_2d = 8192;
  return gpu::DeviceDescriptor{
      .label = "ui gpu device",
      .required_features = gpu::Features::none,
      .required_limits = limits,
      .memory_hints = gpu::MemoryHints::performance,
  };
}

gpu::DeviceDescriptor default_device_descriptor(const gpu::Adapter& adapter) {
  return device_descriptor_for(adapter.info().backend);
}

std::optional<gpu::TextureFormat> depth_format_for(std::uint8_t depth_bits, std::uint8_t stencil_bits) {
  using gpu::TextureFormat;
  struct Row {
    std::uint8_t depth, stencil;
    TextureFormat format;
  };
  static constexpr Row rows[] = {
      {0, 8, TextureFormat::stencil8},      {16, 0, TextureFormat::depth16_unorm},
      {24, 0, TextureFormat::depth24_plus}, {24, 8, TextureFormat::depth24_plus_stencil8},
      {32, 0, TextureFormat::depth32_float}, {32, 8, TextureFormat::depth32_float_stencil8},
  };
  // Both counts must match a row: 24 and 8 give depth24_plus_stencil8, while 16 and 8 match
  // nothing and give no format. 0 and 0 match nothing either, so a shell without depth bits gets
  // no depth format.
  for (const Row& row : rows)
    if (row.depth == depth_bits && row.stencil == stencil_bits) return row.format;
  return std::nullopt;
}

gpu::InstanceDescriptor instance_descriptor_for(const GpuSetup& setup) {
  // The descriptor is a copy, so the masking and the compiler swap below leave the caller's set-up
  // as it was.
  gpu::InstanceDescriptor descriptor{
      .backends = setup.backends & ~gpu::Backends::browser_webgpu,  // no browser GPU on this platform
      .flags = setup.instance_flags,
      .backend_options = setup.backend_options,
  };
  // This system links no DXC into the layer: a request for one is served by the layer's FXC.
  if (descriptor.backend_options.dx12_shader_compiler == gpu::Dx12Compiler::static_dxc)
    descriptor.backend_options.dx12_shader_compiler = gpu::Dx12Compiler::fxc;
  return descriptor;
}

gpu::Instance create_gpu_instance(const GpuSetup& setup) { return gpu::create_instance(instance_descriptor_for(setup)); }

}  // namespace gpu_painter
