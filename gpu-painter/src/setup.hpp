// How the painter is configured before it has a window: the GPU set-up record and its defaults
// from the GPU layer's environment settings, the painter configuration, the default device
// request, the depth formats of the shell's buffer bits, and the making of the layer's instance.
// Plain values and pure functions; only create_gpu_instance touches the GPU layer.
#pragma once
#include "platform/gpu/environment.hpp"
#include "platform/gpu/gpu.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace gpu_painter {

// Builds the device request for the adapter that was chosen; called once per device request.
using DeviceDescriptorSource = std::shared_ptr<const std::function<gpu::DeviceDescriptor(const gpu::Adapter&)>>;

struct GpuSetup {
  gpu::Backends backends = gpu::Backends::primary | gpu::Backends::gl;
  gpu::InstanceFlags instance_flags = gpu::InstanceFlags::indirect_call_validation;
  gpu::BackendOptions backend_options;
  gpu::PowerPreference power_preference = gpu::PowerPreference::high_performance;
  DeviceDescriptorSource device_descriptor;
};

// Why the surface gave no texture to draw the frame into.
enum class SurfaceError : std::uint32_t { timeout = 0, outdated = 1, lost = 2, other = 3 };

enum class SurfaceFailureAction : std::uint32_t {
  skip_frame = 0,           // the frame is dropped
  reconfigure_surface = 1,  // the surface is configured again and the frame is dropped
};

using SurfaceErrorHandler = std::shared_ptr<const std::function<SurfaceFailureAction(SurfaceError)>>;

struct PainterConfig {
  GpuSetup gpu_setup;
  gpu::PresentMode present_mode = gpu::PresentMode::auto_vsync;
  std::optional<std::uint32_t> max_frame_latency;
  SurfaceErrorHandler surface_error_handler;
};

// How meshes are drawn: filled when the painter is made, copied into the renderer.
struct RenderOptions {
  std::optional<gpu::TextureFormat> depth_format;
  std::uint32_t msaa_samples = 0;  // 0 and 1 both mean no multisampling
  bool dithering = false;
  bool predictable_texture_filtering = false;
};

// The set-up from the settings that `lookup` answers; gpu_setup_defaults reads this process's
// environment once.
[[nodiscard]] GpuSetup gpu_setup_defaults_from(const gpu::EnvironmentLookup& lookup);
[[nodiscard]] GpuSetup gpu_setup_defaults();

// gpu_setup_defaults, automatic vertical sync, no frame-latency override, and a handler that
// answers skip_frame to every error.
[[nodiscard]] PainterConfig painter_config_defaults();
[[nodiscard]] SurfaceErrorHandler skip_frame_handler();

// The device request for an adapter of the back end: WebGL2-class limits on GL, the layer's
// defaults elsewhere, 2-D textures of 8192 texels on both, label "ui gpu device".
[[nodiscard]] gpu::DeviceDescriptor device_descriptor_for(gpu::BackendType backend);
[[nodiscard]] gpu::DeviceDescriptor default_device_descriptor(const gpu::Adapter& adapter);

// The depth/stencil format for the shell's depth and stencil bit counts; none for other pairs.
[[nodiscard]] std::optional<gpu::TextureFormat> depth_format_for(std::uint8_t depth_bits, std::uint8_t stencil_bits);

// The layer's instance for the set-up's back ends (never a browser GPU here). Never fails: a back
// end that cannot start offers no adapters.
[[nodiscard]] gpu::Instance create_gpu_instance(const GpuSetup& setup);
// The instance request create_gpu_instance makes.
[[nodiscard]] gpu::InstanceDescriptor instance_descriptor_for(const GpuSetup& setup);

}  // namespace gpu_painter
