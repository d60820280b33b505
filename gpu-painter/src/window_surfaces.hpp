// A viewport's surface and its targets: the surface configuration, the depth and multisampled
// textures a resize makes, and the lookups the frame painter uses. The operations that change the
// painter's maps are GpuPainter's (lib.hpp); these are the pieces they share.
#pragma once
#include "gpu-painter/src/records.hpp"

#include <unordered_map>

namespace gpu_painter {

// The configuration of a viewport's surface at its stored size.
[[nodiscard]] gpu::SurfaceConfiguration surface_configuration_for(const ViewportSurface& surface,
                                                                  gpu::TextureFormat target_format,
                                                                  const PainterConfig& config);

// Configures the surface again at its stored size. A surface that offers the adapter no format or
// no present mode ends the process.
void apply_surface_config(const ViewportSurface& surface, const DeviceState& device_state, const PainterConfig& config);

[[nodiscard]] gpu::TextureDescriptor depth_texture_descriptor(std::uint32_t width, std::uint32_t height,
                                                              const RenderOptions& options);
[[nodiscard]] gpu::TextureDescriptor msaa_texture_descriptor(std::uint32_t width, std::uint32_t height,
                                                             gpu::TextureFormat target_format,
                                                             const RenderOptions& options);

[[nodiscard]] const gpu::TextureView* find_target_view(const std::unordered_map<gui::ViewportId, gpu::TextureView>& views,
                                                       gui::ViewportId viewport);

}  // namespace gpu_painter
