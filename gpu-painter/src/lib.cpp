// The painter's render state: the choice of formats and modes, and the device state that the
// first window brings (adapter, device, queue, target format, renderer).
#include "gpu-painter/src/lib.hpp"

#include "gpu-painter/src/renderer.hpp"

#include <algorithm>

namespace gpu_painter {

// The list's order decides between the two preferred formats: {rgba16_float, bgra8_unorm,
// rgba8_unorm} gives bgra8_unorm. These are also the two formats that channel_order can read back.
// The empty check must precede front().
std::expected<gpu::TextureFormat, PainterError> choose_target_format(std::span<const gpu::TextureFormat> formats) {
  for (const auto format : formats)
    if (format == gpu::TextureFormat::rgba8_unorm || format == gpu::TextureFormat::bgra8_unorm) return format;
  if (formats.empty()) return std::unexpected(PainterError::no_surface_format);
  return formats.front();
}

// The outer loop follows the painter's preference, not the surface's order: an offer of
// {postmultiplied, premultiplied} still gives premultiplied.
gpu::CompositeAlphaMode choose_alpha_mode(bool transparent_window, std::span<const gpu::CompositeAlphaMode> offered) {
  if (!transparent_window) return gpu::CompositeAlphaMode::automatic;
  for (const auto mode : {gpu::CompositeAlphaMode::premultiplied, gpu::CompositeAlphaMode::postmultiplied})
    if (std::ranges::find(offered, mode) != offered.end()) return mode;
  return gpu::CompositeAlphaMode::automatic;
}

RenderOptions render_options_for(const ShellBufferOptions& options) {
  return RenderOptions{
      .depth_format = depth_format_for(options.depth_buffer, options.stencil_buffer),
      .msaa_samples = options.multisampling,
      .dithering = options.dithering,
      .predictable_texture_filtering = false,
  };
}

// Reads the painter's config, instance and render options, so those must be set first. Each failed
// step returns its error at once, and nothing is written to the painter.
std::expected<DeviceState, PainterError> create_device_state(const GpuPainter& painter, const gpu::Surface& surface) {
  const GpuSetup& setup = painter.config.gpu_setup;
  auto adapter = painter.instance.request_adapter({.power_preference = setup.power_preference,
                                                   .force_fallback_adapter = false,
                                                   .compatible_surface = surface});
  if (!adapter) return std::unexpected(PainterError::no_adapter);

  // A descriptor function from the setup takes precedence and sees the adapter actually chosen.
  const gpu::DeviceDescriptor descriptor =
      setup.device_descriptor ? (*setup.device_descriptor)(*adapter) : default_device_descriptor(*adapter);
  auto device = adapter->request_device(descriptor);
  if (!device) return std::unexpected(PainterError::device_request_failed);

  const auto target_format = choose_target_format(surface.capabilities(*adapter).formats);
  if (!target_format) return std::unexpected(target_format.error());

  // The renderer is built for the chosen target format, so the format must be settled first.
  auto renderer = std::make_shared<RwLock<MeshRenderer>>(
      create_mesh_renderer(*device, *target_format, painter.render_options));
  // Taken before the device is moved into the result.
  gpu::Queue queue = device->queue();
  return DeviceState{
      .adapter = std::move(*adapter),
      .device = std::move(*device),
      .queue = std::move(queue),
      .target_format = *target_format,
      .renderer = std::move(renderer),
  };
}

// Reports the limit of the device as created, not the adapter's.
std::optional<std::uint32_t> GpuPainter::texture_side_limit() const {
  if (!device_state) return std::nullopt;
  return device_state->device.limits().max_texture_dimension_2d;
}

}  // namespace gpu_painter
