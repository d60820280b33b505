// The GPU painter: turns the GUI toolkit's frames (clipped meshes and texture changes) into
// pixels on each viewport's window through the GPU layer, and captures frames on request.
//
// The shell owns one GpuPainter for its whole run and drives it from the UI thread only:
// construction, attach_window, texture_side_limit, the resize protocol (handle_window_resize,
// set_resizing_state), drop_inactive_viewports, paint_frame once per frame and viewport, and
// take_screen_captures at the start of every frame. The painter owns everything it holds;
// failures reach the shell as PainterError kinds, broken invariants end the process.
#pragma once
#include "gpu-painter/src/records.hpp"
#include "gpu-painter/src/setup.hpp"

#include <expected>
#include <span>
#include <unordered_map>

namespace gpu_painter {

// What the shell's window options say about the back buffer.
struct ShellBufferOptions {
  std::optional<bool> transparent;  // unset counts as false
  std::uint32_t multisampling = 0;  // the sample count; 0 and 1 mean none
  std::uint8_t depth_buffer = 0;    // bits
  std::uint8_t stencil_buffer = 0;  // bits
  bool dithering = true;
};

// The first Rgba8Unorm or Bgra8Unorm format in list order, else the first format; none (the
// no_surface_format error) for an empty list.
[[nodiscard]] std::expected<gpu::TextureFormat, PainterError> choose_target_format(
    std::span<const gpu::TextureFormat> formats);

// The alpha mode of a new viewport's surface: automatic for an opaque window; for a transparent
// one premultiplied, else postmultiplied, else automatic, as the surface offers them.
[[nodiscard]] gpu::CompositeAlphaMode choose_alpha_mode(bool transparent_window,
                                                        std::span<const gpu::CompositeAlphaMode> offered);

// The render options for the shell's buffer options.
[[nodiscard]] RenderOptions render_options_for(const ShellBufferOptions& options);

struct GpuPainter {
  GpuPainter(gui::ContextHandle context, PainterConfig painter_config, const ShellBufferOptions& options);
  GpuPainter(const GpuPainter&) = delete;
  GpuPainter& operator=(const GpuPainter&) = delete;

  // Binds a viewport's window (once; later calls change nothing) and makes the device on the
  // first one. No window: forgets every surface, keeps the device and the views.
  [[nodiscard]] std::expected<void, PainterError> attach_window(gui::ViewportId viewport,
                                                                std::optional<NativeWindow> window);

  // The largest texture side the toolkit may use; none before the first window.
  [[nodiscard]] std::optional<std::uint32_t> texture_side_limit() const;

  // Stores the size, configures the surface and makes the depth and multisampled views. The
  // device and the viewport's record must exist; width and height are not 0.
  void resize_viewport_targets(gui::ViewportId viewport, std::uint32_t width, std::uint32_t height);
  // A window-resized event of non-zero size: resize_viewport_targets for a known viewport.
  void handle_window_resize(gui::ViewportId viewport, std::uint32_t width, std::uint32_t height);
  void set_resizing_state(gui::ViewportId viewport, bool resizing);
  // Forgets the surfaces and views of every viewport not in `active`.
  void drop_inactive_viewports(std::span<const gui::ViewportId> active);
  [[nodiscard]] ViewportSurface* find_viewport_surface(gui::ViewportId viewport);

  // Paints one frame of a viewport: texture changes, upload, one clearing render pass, submit,
  // texture release, present; a capture when `capture_requests` is not empty. Returns the
  // seconds spent in acquiring, submitting and presenting.
  float paint_frame(gui::ViewportId viewport_id, float pixels_per_point, std::array<float, 4> clear_color,
                    std::span<const gui::ClippedPrimitive> primitives, const gui::TexturesDelta& textures_delta,
                    std::vector<gui::UserData> capture_requests);

  // Appends one screenshot event per request of every captured frame that has arrived.
  void take_screen_captures(std::vector<gui::Event>& events);

  CaptureSender capture_tx;
  CaptureReceiver capture_rx;
  std::optional<DeviceState> device_state;
  PainterConfig config;
  std::optional<ScreenCapture> capture_state;
  gui::ContextHandle gui_context;
  gpu::Instance instance;
  std::unordered_map<gui::ViewportId, gpu::TextureView> depth_views;
  std::unordered_map<gui::ViewportId, gpu::TextureView> msaa_views;
  std::unordered_map<gui::ViewportId, ViewportSurface> surfaces;
  RenderOptions render_options;
  bool transparent_window = false;
};

// Makes the adapter, device, queue, target format and renderer for the first window's surface.
[[nodiscard]] std::expected<DeviceState, PainterError> create_device_state(const GpuPainter& painter,
                                                                           const gpu::Surface& surface);

}  // namespace gpu_painter
