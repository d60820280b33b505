// Contents: the painter's construction; attaching windows; surface configuration, resizes and
// viewport bookkeeping; the frame sequence of paint_frame.
#include "gpu-painter/src/window_surfaces.hpp"

#include "gpu-painter/src/capture.hpp"
#include "gpu-painter/src/lib.hpp"
#include "gpu-painter/src/renderer.hpp"
#include "platform/base/fatal.hpp"

#include <algorithm>
#include <chrono>

namespace gpu_painter {

// ---- Construction ------------------------------------------------------------------------------

GpuPainter::GpuPainter(gui::ContextHandle context, PainterConfig painter_config, const ShellBufferOptions& options)
    : config(std::move(painter_config)), gui_context(std::move(context)) {
  // The painter keeps both ends of the channel: paint_frame hands the sender to each capture it
  // starts, and the receiver stays here for the results.
  auto [sender, receiver] = make_capture_channel();
  capture_tx = std::move(sender);
  capture_rx = std::move(receiver);
  // Only the instance is made here. The device waits for the first window, because
  // create_device_state is given a surface to work with.
  instance = create_gpu_instance(config.gpu_setup);
  render_options = render_options_for(options);
  transparent_window = options.transparent.value_or(false);
}

// ---- Attaching windows -------------------------------------------------------------------------

std::expected<void, PainterError> GpuPainter::attach_window(gui::ViewportId viewport,
                                                            std::optional<NativeWindow> window) {
  // No window means that every viewport's surface is dropped, not just this one's. The device
  // state stays, so a later attach skips the device creation below.
  if (!window) {
    surfaces.clear();
    return {};
  }
  const auto [width, height] = window->inner_size ? window->inner_size() : std::array<std::uint32_t, 2>{0, 0};
  // Attaching a viewport that already has a surface changes nothing, not even its stored size;
  // size changes come in through handle_window_resize.
  if (surfaces.contains(viewport)) return {};

  auto surface = instance.create_surface(window->handle);
  if (!surface) return std::unexpected(PainterError::surface_creation_failed);
  // One device serves all windows: it is made with the first surface and reused for later ones. If
  // that fails, device_state stays empty and nothing has been added to the map, so the attach can
  // be tried again.
  if (!device_state) {
    auto made = create_device_state(*this, *surface);
    if (!made) return std::unexpected(made.error());  // the surface goes with this scope
    device_state = std::move(*made);
  }

  // The surface's alpha modes are looked up only for a transparent window; an opaque one leaves
  // the choice to the layer.
  gpu::CompositeAlphaMode alpha_mode = gpu::CompositeAlphaMode::automatic;
  if (transparent_window)
    alpha_mode = choose_alpha_mode(transparent_window, surface->capabilities(device_state->adapter).alpha_modes);
  // The entry must be in the map before resize_viewport_targets runs, since that function looks
  // the surface up by viewport and ends the process when it finds none.
  surfaces.insert_or_assign(viewport, ViewportSurface{.surface = std::move(*surface),
                                                      .width = width,
                                                      .height = height,
                                                      .alpha_mode = alpha_mode,
                                                      .resizing = false});
  // A window without an area is configured on its first resize to a non-zero size.
  if (width != 0 && height != 0) resize_viewport_targets(viewport, width, height);
  return {};
}

// ---- Surfaces and their targets ------------------------------------------------------------------

gpu::SurfaceConfiguration surface_configuration_for(const ViewportSurface& surface, gpu::TextureFormat target_format,
                                                    const PainterConfig& config) {
  // The size comes from the stored surface record, so width and height must be updated before this
  // is called. Without an override the frame latency is 2.
  return gpu::SurfaceConfiguration{
      .usage = gpu::TextureUsage::render_attachment,
      .format = target_format,
      .view_formats = {target_format},
      .width = surface.width,
      .height = surface.height,
      .present_mode = config.present_mode,
      .alpha_mode = surface.alpha_mode,
      .desired_maximum_frame_latency = config.max_frame_latency.value_or(2),
  };
}

void apply_surface_config(const ViewportSurface& surface, const DeviceState& device_state, const PainterConfig& config) {
  // An empty list of formats or present modes means that the adapter can't present to this
  // surface. The device is shared, so this can also happen to a window attached after the first.
  const gpu::SurfaceCapabilities capabilities = surface.surface.capabilities(device_state.adapter);
  if (capabilities.formats.empty() || capabilities.present_modes.empty())
    base::fatal("The surface isn't supported by this adapter");
  // The layer checks the configuration and resolves the automatic modes; a rejected one is its
  // device error.
  surface.surface.configure(device_state.device, surface_configuration_for(surface, device_state.target_format, config));
}

// The sample count is raised to at least 1, because 0 also means no multisampling here but a
// texture needs one sample: 0 and 1 give 1, and 4 gives 4. It has to equal the colour attachment's
// count, as both are used in one pass.
gpu::TextureDescriptor depth_texture_descriptor(std::uint32_t width, std::uint32_t height,
                                                const RenderOptions& options) {
  const gpu::TextureFormat format = options.depth_format.value_or(gpu::TextureFormat::undefined);
  return gpu::TextureDescriptor{
      .label = "ui_depth_texture",
      .size = {.width = width, .height = height, .depth_or_array_layers = 1},
      .mip_level_count = 1,
      .sample_count = std::max<std::uint32_t>(options.msaa_samples, 1),
      .dimension = gpu::TextureDimension::d2,
      .format = format,
      .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::texture_binding,
      .view_formats = {format},
  };
}

// Called only for two or more samples, so the count is used as it stands. The format is the
// target's own, because a multisampled texture can only be resolved into one of the same format.
gpu::TextureDescriptor msaa_texture_descriptor(std::uint32_t width, std::uint32_t height,
                                               gpu::TextureFormat target_format, const RenderOptions& options) {
  return gpu::TextureDescriptor{
      .label = "ui_msaa_texture",
      .size = {.width = width, .height = height, .depth_or_array_layers = 1},
      .mip_level_count = 1,
      .sample_count = options.msaa_samples,
      .dimension = gpu::TextureDimension::d2,
      .format = target_format,
      .usage = gpu::TextureUsage::render_attachment,
      .view_formats = {target_format},
  };
}

const gpu::TextureView* find_target_view(const std::unordered_map<gui::ViewportId, gpu::TextureView>& views,
                                         gui::ViewportId viewport) {
  // The pointer refers into the map and is good only until that viewport's entry is erased.
  const auto found = views.find(viewport);
  return found == views.end() ? nullptr : &found->second;
}

ViewportSurface* GpuPainter::find_viewport_surface(gui::ViewportId viewport) {
  const auto found = surfaces.find(viewport);
  return found == surfaces.end() ? nullptr : &found->second;
}

// Needs a device state and a surface for the viewport; either one missing ends the process. The
// new size is stored first, since apply_surface_config reads it from the record. The depth and
// multisample views are then replaced at the same size, because all attachments of a pass must
// agree in size.
void GpuPainter::resize_viewport_targets(gui::ViewportId viewport, std::uint32_t width, std::uint32_t height) {
  if (!device_state) base::fatal("resize_viewport_targets: no device state");
  ViewportSurface* surface = find_viewport_surface(viewport);
  if (!surface) base::fatal("resize_viewport_targets: no surface for the viewport");

  surface->width = width;
  surface->height = height;
  apply_surface_config(*surface, *device_state, config);
  const gpu::Device& device = device_state->device;
  if (render_options.depth_format) {
    const gpu::Texture depth = device.create_texture(depth_texture_descriptor(width, height, render_options));
    depth_views.insert_or_assign(viewport, depth.create_view());
  }
  if (render_options.msaa_samples >= 2) {
    const gpu::Texture msaa =
        device.create_texture(msaa_texture_descriptor(width, height, device_state->target_format, render_options));
    msaa_views.insert_or_assign(viewport, msaa.create_view());
  }
}

void GpuPainter::handle_window_resize(gui::ViewportId viewport, std::uint32_t width, std::uint32_t height) {
  // A resize for a viewport without a surface is ignored here, as resize_viewport_targets would
  // treat it as fatal.
  if (surfaces.contains(viewport)) resize_viewport_targets(viewport, width, height);
}

void GpuPainter::set_resizing_state(gui::ViewportId viewport, bool resizing) {
  if (ViewportSurface* surface = find_viewport_surface(viewport); surface && surface->resizing != resizing)
    surface->resizing = resizing;
}

// The three maps share the viewport as key and are pruned by the same test, so no view is left
// behind for a surface that is gone. An empty list drops them all.
void GpuPainter::drop_inactive_viewports(std::span<const gui::ViewportId> active) {
  const auto inactive = [&](const auto& entry) { return std::ranges::find(active, entry.first) == active.end(); };
  std::erase_if(surfaces, inactive);
  std::erase_if(depth_views, inactive);
  std::erase_if(msaa_views, inactive);
}

// ---- Frame painting ----------------------------------------------------------------------------

namespace {

// Seconds and nanoseconds of the interval, each as f32, added up.
float seconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Splitting off the whole seconds keeps the nanoseconds below one billion: 2.5 s becomes 2 and
  // 500,000,000, which add up to 2.5.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1'000'000'000.0f;
}

std::optional<SurfaceError> surface_error_of(gpu::SurfaceTextureStatus status) {
  switch (status) {
  case gpu::SurfaceTextureStatus::success:
  // A suboptimal texture can still be drawn to and presented, so it counts as a success.
  case gpu::SurfaceTextureStatus::suboptimal: return std::nullopt;
  case gpu::SurfaceTextureStatus::timeout: return SurfaceError::timeout;
  case gpu::SurfaceTextureStatus::outdated: return SurfaceError::outdated;
  case gpu::SurfaceTextureStatus::lost: return SurfaceError::lost;
  case gpu::SurfaceTextureStatus::other: return SurfaceError::other;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about one that was added and not handled.
  return SurfaceError::other;
}

void apply_texture_sets(RwLock<MeshRenderer>& renderer, const DeviceState& state, const gui::TexturesDelta& delta) {
  // One write lock covers the whole list, which is applied in the toolkit's order, since a patch
  // may build on an entry set earlier in it.
  auto locked = renderer.write();
  for (const auto& [id, image_delta] : delta.set) apply_texture_delta(*locked, state.device, state.queue, id, image_delta);
}

void apply_texture_frees(RwLock<MeshRenderer>& renderer, const gui::TexturesDelta& delta) {
  auto locked = renderer.write();
  for (const auto id : delta.free) remove_texture(*locked, id);
}

}  // namespace

// Paints one frame and returns the seconds spent getting the surface texture, submitting and
// presenting; the rest of the work isn't counted. New textures are applied before the drawing and
// freed ones removed after the submit, and the returns after the device check keep to that order
// too.
float GpuPainter::paint_frame(gui::ViewportId viewport_id, float pixels_per_point, std::array<float, 4> clear_color,
                              std::span<const gui::ClippedPrimitive> primitives,
                              const gui::TexturesDelta& textures_delta,
                              std::vector<gui::UserData> capture_requests) {
  float seconds = 0.0f;
  if (!device_state) return seconds;
  const DeviceState& state = *device_state;
  RwLock<MeshRenderer>& renderer = *state.renderer;

  // A viewport without a surface, or one never configured (no area yet), is not painted; its
  // texture changes are applied all the same, since the toolkit does not send them again and a
  // later patch of a texture that was never made would end the process.
  ViewportSurface* surface = find_viewport_surface(viewport_id);
  if (!surface || surface->width == 0 || surface->height == 0) {
    apply_texture_sets(renderer, state, textures_delta);
    apply_texture_frees(renderer, textures_delta);
    return seconds;
  }

  gpu::CommandEncoder encoder = state.device.create_command_encoder({.label = "encoder"});
  const FrameScreen screen{.size_px = {surface->width, surface->height}, .pixels_per_point = pixels_per_point};

  std::vector<gpu::CommandBuffer> command_buffers;
  {
    // The write lock ends with this block, before the wait for a surface texture. It must, because
    // apply_texture_frees takes the write lock again on the failure path below.
    auto locked = renderer.write();
    for (const auto& [id, image_delta] : textures_delta.set)
      apply_texture_delta(*locked, state.device, state.queue, id, image_delta);
    // The custom paints' prepare steps get the same encoder that later records the pass, and any
    // command buffers of their own come back to be submitted with it.
    command_buffers = update_gpu_buffers(*locked, state.device, state.queue, encoder, primitives, screen);
  }

  auto started = std::chrono::steady_clock::now();
  gpu::SurfaceTexture frame = surface->surface.get_current_texture();
  seconds += seconds_since(started);
  // A good status without a texture is handled as a failure too, and is reported to the handler as
  // SurfaceError::other.
  if (const auto error = surface_error_of(frame.status); error || !frame.texture) {
    const SurfaceFailureAction action = config.surface_error_handler
                                            ? (*config.surface_error_handler)(error.value_or(SurfaceError::other))
                                            : SurfaceFailureAction::skip_frame;
    // This configures the surface again at its stored size, but the frame is still dropped; the
    // next call to paint_frame tries anew.
    if (action == SurfaceFailureAction::reconfigure_surface) apply_surface_config(*surface, state, config);
    // Nothing was submitted that uses them, so the freed textures can go now rather than stay.
    apply_texture_frees(renderer, textures_delta);
    return seconds;
  }

  std::optional<gpu::Buffer> readback;
  {
    // Drawing only needs the read lock. The block ends before apply_texture_frees asks for the
    // write lock.
    auto locked = renderer.read();
    // With capture requests the pass draws into the texture from capture_before_pass, and the
    // frame's own texture is passed to capture_after_pass once the pass has ended.
    const gpu::Texture& color_target =
        capture_requests.empty() ? frame.texture : capture_before_pass(capture_state, state.device, frame.texture);
    const gpu::TextureView target_view = color_target.create_view();

    gpu::RenderPassColorAttachment color{
        .view = target_view,
        .resolve_target = {},
        .load_op = gpu::LoadOp::clear,
        .store_op = gpu::StoreOp::store,
        .clear_value = {clear_color[0], clear_color[1], clear_color[2], clear_color[3]},
    };
    // With multisampling the pass draws into the multisampled view and is resolved into the target
    // view when it ends. Without a stored view for this viewport it draws straight into the
    // target.
    if (render_options.msaa_samples >= 2) {
      if (const gpu::TextureView* msaa = find_target_view(msaa_views, viewport_id)) {
        color.view = *msaa;
        color.resolve_target = target_view;
      }
    }
    std::optional<gpu::RenderPassDepthStencilAttachment> depth;
    if (const gpu::TextureView* depth_view = find_target_view(depth_views, viewport_id)) {
      // Depth starts each frame at 1.0, the far end of the range, and is discarded after the pass,
      // so nothing can carry over from one frame to the next.
      depth = gpu::RenderPassDepthStencilAttachment{
          .view = *depth_view,
          .depth_load_op = gpu::LoadOp::clear,
          .depth_store_op = gpu::StoreOp::discard,
          .depth_clear_value = 1.0f,
          .depth_read_only = false,
          .stencil_load_op = gpu::LoadOp::load,
          .stencil_store_op = gpu::StoreOp::store,
          .stencil_clear_value = 0,
          .stencil_read_only = true,
      };
    }

    gpu::RenderPassEncoder pass = encoder.begin_render_pass(
        {.label = "ui_render", .color_attachments = std::span(&color, 1), .depth_stencil_attachment = depth});
    draw_primitives(*locked, pass, primitives, screen);
    pass.set_scissor_rect(0, 0, screen.size_px[0], screen.size_px[1]);
    // The pass must end before the encoder can record the capture's commands or be finished.
    pass.end();

    if (!capture_requests.empty()) readback = capture_after_pass(*capture_state, state.device, encoder, frame.texture);
  }

  // Command buffers run in the order of the list, so the frame's own goes last, behind the custom
  // paints' buffers that prepare what the pass draws.
  command_buffers.push_back(encoder.finish());
  started = std::chrono::steady_clock::now();
  state.queue.submit(command_buffers);
  seconds += seconds_since(started);

  // The primitives of this frame may still use a texture that the same delta frees, so removal
  // waits until their commands are submitted.
  apply_texture_frees(renderer, textures_delta);

  // The readback buffer gets its contents from the submitted commands, so it can't be read any
  // earlier. The requests are moved out here and must not be used afterwards.
  if (readback)
    capture_after_submit(*capture_state, std::move(*readback), std::move(capture_requests), viewport_id, capture_tx,
                         gui_context);

  started = std::chrono::steady_clock::now();
  surface->surface.present();
  seconds += seconds_since(started);
  return seconds;
}

}  // namespace gpu_painter
