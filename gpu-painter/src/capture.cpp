/*
 * Turns a rendered frame into screenshot events without making the UI thread wait for the GPU. For
 * one frame the calls go in a fixed order: capture_before_pass supplies the texture to render
 * into, capture_after_pass records the copy and the redraw, and capture_after_submit starts the
 * mapping once the commands are submitted. All three work on one ScreenCapture, whose texture, row
 * sizes and bind group are replaced together while its pipeline is kept. channel_order decides
 * both whether a buffer is made and how its bytes are read, so recording and reading agree.
 */
#include "gpu-painter/src/capture.hpp"

#include "gpu-painter/src/lib.hpp"
#include "gpu-painter/src/shaders.hpp"

namespace gpu_painter {

// Entry i is the byte offset of channel i in a texel. In Bgra8Unorm the bytes run blue, green,
// red, alpha, so red is read from offset 2 and blue from offset 0. An empty result doubles as the
// test for formats that cannot be read back.
std::optional<ChannelOrder> channel_order(gpu::TextureFormat format) {
  if (format == gpu::TextureFormat::rgba8_unorm) return ChannelOrder{0, 1, 2, 3};
  if (format == gpu::TextureFormat::bgra8_unorm) return ChannelOrder{2, 1, 0, 3};
  return std::nullopt;
}

// Steps from row to row by the padded size but reads only the unpadded part. At width 100 a row
// holds 400 bytes of pixels in 512: row 1 starts at 512, and bytes 400 to 511 are skipped. A
// buffer that is too short ends the loop at the last complete padded row, so the result can hold
// fewer than width * height pixels.
std::vector<gui::Color32> pixels_from_rows(std::span<const std::byte> bytes, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t unpadded_row_bytes,
                                           std::uint32_t padded_row_bytes, ChannelOrder order) {
  std::vector<gui::Color32> pixels;
  pixels.reserve(width * height);
  const auto byte_at = [&](std::size_t at) { return std::to_integer<std::uint8_t>(bytes[at]); };
  for (std::size_t row = 0; row < height && (row + 1) * padded_row_bytes <= bytes.size(); ++row) {
    const std::size_t start = row * padded_row_bytes;
    for (std::size_t group = start; group + 4 <= start + unpadded_row_bytes; group += 4)
      pixels.push_back({byte_at(group + order[0]), byte_at(group + order[1]), byte_at(group + order[2]),
                        byte_at(group + order[3])});
  }
  return pixels;
}

// Also used for a size change, which is why the layout comes from the caller: the new bind group
// must fit the pipeline that already exists.
CaptureTarget prepare_capture_target(const gpu::Device& device, const gpu::Texture& surface_texture,
                                     const gpu::BindGroupLayout& layout) {
  CaptureTarget target;
  // Sample count and format follow the surface so that the frame's render pass can target either
  // texture. The usages match the three things done with it: drawn into by the frame, sampled by
  // the redraw, and copied to the buffer.
  target.capture_texture = device.create_texture({
      .label = "ui_screen_capture_texture",
      .size = surface_texture.size(),
      .mip_level_count = surface_texture.mip_level_count(),
      .sample_count = surface_texture.sample_count(),
      .dimension = surface_texture.dimension(),
      .format = surface_texture.format(),
      .usage = gpu::TextureUsage::render_attachment | gpu::TextureUsage::texture_binding |
               gpu::TextureUsage::copy_src,
      .view_formats = {},
  });
  target.unpadded_row_bytes = unpadded_row_bytes_for(surface_texture.width());
  target.padded_row_bytes = padded_row_bytes_for(surface_texture.width());
  // Bound to a view of this very texture, so a new texture needs a new bind group.
  target.copy_bind_group = device.create_bind_group({
      .label = "",
      .layout = layout,
      .entries = {{.binding = 0, .resource = target.capture_texture.create_view()}},
  });
  return target;
}

namespace {

// Takes no vertex buffers, so the vertex shader has to produce the positions itself.
gpu::RenderPipeline create_copy_pipeline(const gpu::Device& device, gpu::TextureFormat format) {
  const gpu::ShaderModule module =
      device.create_shader_module({.label = "texture_copy.wgsl", .wgsl = texture_copy_shader_source()});
  gpu::RenderPipelineDescriptor descriptor;
  descriptor.label = "texture_copy";
  descriptor.vertex = {.module = module, .entry_point = "vs_main", .buffers = {}};
  descriptor.primitive = {.topology = gpu::PrimitiveTopology::triangle_list,
                          .strip_index_format = gpu::IndexFormat::undefined,
                          .front_face = gpu::FrontFace::ccw,
                          .cull_mode = gpu::CullMode::none,
                          .unclipped_depth = false};
  descriptor.multisample = {.count = 1, .mask = ~std::uint32_t{0}, .alpha_to_coverage_enabled = false};
  // Without blending, the captured texels replace what is on the surface, alpha included.
  descriptor.fragment = gpu::FragmentState{
      .module = module,
      .entry_point = "fs_main",
      .targets = {{.format = format, .blend = std::nullopt, .write_mask = gpu::ColorWriteMask::all}},
  };
  return device.create_render_pipeline(descriptor);
}

}  // namespace

// The returned reference points into capture_state, so it must not be kept across a reset of that
// state.
const gpu::Texture& capture_before_pass(std::optional<ScreenCapture>& capture_state, const gpu::Device& device,
                                        const gpu::Texture& surface_texture) {
  if (!capture_state) {
    gpu::RenderPipeline pipeline = create_copy_pipeline(device, surface_texture.format());
    // The layout is read from the pipeline before the pipeline is moved into the state below.
    CaptureTarget target = prepare_capture_target(device, surface_texture, pipeline.get_bind_group_layout(0));
    capture_state = ScreenCapture{
        .capture_texture = std::move(target.capture_texture),
        .unpadded_row_bytes = target.unpadded_row_bytes,
        .padded_row_bytes = target.padded_row_bytes,
        .copy_pipeline = std::move(pipeline),
        .copy_bind_group = std::move(target.copy_bind_group),
    };
  } else {
    const gpu::Extent3D wanted = surface_texture.size();
    const gpu::Extent3D held = capture_state->capture_texture.size();
    if (wanted.width != held.width || wanted.height != held.height ||
        wanted.depth_or_array_layers != held.depth_or_array_layers) {
      CaptureTarget target = prepare_capture_target(device, surface_texture,
                                                    capture_state->copy_pipeline.get_bind_group_layout(0));
      // Only the parts tied to the size are replaced. Growing from width 540 to 600 changes the
      // row sizes from 2160 and 2304 to 2400 and 2560; keeping an old value beside the new texture
      // would break the copy or the reading of rows.
      capture_state->capture_texture = std::move(target.capture_texture);
      capture_state->unpadded_row_bytes = target.unpadded_row_bytes;
      capture_state->padded_row_bytes = target.padded_row_bytes;
      capture_state->copy_bind_group = std::move(target.copy_bind_group);
    }
  }
  return capture_state->capture_texture;
}

// Call it after the frame's pass has ended, on the same encoder, so that the copy sees the
// finished picture. The redraw is recorded for every format: the frame went to the offscreen
// texture, and without this pass the window would not show it.
std::optional<gpu::Buffer> capture_after_pass(const ScreenCapture& capture_state, const gpu::Device& device,
                                              gpu::CommandEncoder& encoder, const gpu::Texture& surface_texture) {
  const gpu::Texture& texture = capture_state.capture_texture;
  std::optional<gpu::Buffer> buffer;
  // Other formats are drawn onto the surface but never read back; their rows would not even be
  // 4 bytes a pixel, so the copy is left out rather than recorded with the wrong pitch.
  if (channel_order(texture.format())) {
    // Each capture gets its own buffer, so one still being mapped is not disturbed. A 540 by 330
    // frame needs 2304 * 330 = 760,320 bytes.
    buffer = device.create_buffer({
        .label = "ui_screen_capture_buffer",
        .size = std::uint64_t{static_cast<std::uint32_t>(capture_state.padded_row_bytes * texture.height())},
        .usage = gpu::BufferUsage::map_read | gpu::BufferUsage::copy_dst,
        .mapped_at_creation = false,
    });
    // The GPU requires a row pitch that is a multiple of 256, hence the padded size here.
    encoder.copy_texture_to_buffer(
        {.texture = texture, .mip_level = 0, .origin = {}, .aspect = gpu::TextureAspect::all},
        {.layout = {.offset = 0, .bytes_per_row = capture_state.padded_row_bytes, .rows_per_image = 0},
         .buffer = *buffer},
        texture.size());
  }

  const gpu::RenderPassColorAttachment attachment{
      .view = surface_texture.create_view(),
      .resolve_target = {},
      .load_op = gpu::LoadOp::clear,
      .store_op = gpu::StoreOp::store,
      .clear_value = {0.0, 0.0, 0.0, 0.0},
  };
  gpu::RenderPassEncoder pass = encoder.begin_render_pass({
      .label = "texture_copy",
      .color_attachments = std::span(&attachment, 1),
      .depth_stencil_attachment = std::nullopt,
  });
  pass.set_pipeline(capture_state.copy_pipeline);
  pass.set_bind_group(0, capture_state.copy_bind_group);
  // One triangle, its three corners told apart by vertex index alone.
  pass.draw(3, 1, 0, 0);
  pass.end();
  return buffer;
}

// Must follow the submit, because a buffer that is mapped or waiting to be mapped may not be used
// by submitted commands.
void capture_after_submit(const ScreenCapture& capture_state, gpu::Buffer buffer,
                          std::vector<gui::UserData> capture_requests, gui::ViewportId viewport_id,
                          const CaptureSender& sender, const gui::ContextHandle& gui_context) {
  const auto order = channel_order(capture_state.capture_texture.format());
  if (!order) return;  // the buffer and the requests go unanswered

  // Shared so that the callback keeps the buffer alive after this function returns. The local
  // reference also holds it through the map_async call, even if the callback lets go of its own.
  auto shared_buffer = std::make_shared<gpu::Buffer>(std::move(buffer));
  // Sizes and byte order are copied now, since a resize may give the capture state a new target
  // before the mapping completes.
  CaptureReadback readback{
      .sender = sender,
      .user_data = std::move(capture_requests),
      .buffer = shared_buffer,
      .viewport_id = viewport_id,
      .gui_context = gui_context,
      .order = *order,
      .width = capture_state.capture_texture.width(),
      .height = capture_state.capture_texture.height(),
      .unpadded_row_bytes = capture_state.unpadded_row_bytes,
      .padded_row_bytes = capture_state.padded_row_bytes,
  };
  // A callback the layer drops unrun releases what it holds with it.
  shared_buffer->map_async(gpu::MapMode::read, 0, gpu::whole_size,
                           [readback = std::move(readback)](gpu::MapAsyncStatus status) mutable {
                             capture_readback_done(readback, status);
                           });
}

// Empties the record explicitly, so nothing stays held for as long as the callback object itself
// lives. Running it after the requests were moved out does no harm.
void release_capture_callback(CaptureReadback& readback) {
  readback.sender = {};
  readback.user_data.clear();
  readback.buffer.reset();
  readback.gui_context.reset();
}

// When the mapping fails no message is sent, and the requests are dropped with the rest.
void capture_readback_done(CaptureReadback& readback, gpu::MapAsyncStatus status) {
  if (status != gpu::MapAsyncStatus::success || !readback.buffer) {
    release_capture_callback(readback);
    return;
  }
  const gpu::Buffer& buffer = *readback.buffer;
  // The pixels are copied out before unmap, which ends the mapped range's validity.
  std::vector<gui::Color32> pixels =
      pixels_from_rows(buffer.get_const_mapped_range(), readback.width, readback.height,
                       readback.unpadded_row_bytes, readback.padded_row_bytes, readback.order);
  buffer.unmap();

  gui::ColorImage image{
      .size = {readback.width, readback.height},
      .source_size = {static_cast<float>(readback.width), static_cast<float>(readback.height)},
      .pixels = std::move(pixels),
  };
  // Sent before the repaint is requested, so the message is already waiting when the new frame
  // drains the channel.
  readback.sender.send({.viewport_id = readback.viewport_id,
                        .user_data = std::move(readback.user_data),
                        .image = std::move(image)});
  if (readback.gui_context) readback.gui_context->request_repaint();
  release_capture_callback(readback);
}

// The pixels are moved once into a shared constant image; with three requests, three events point
// at it and none copies it. A message without requests adds no events.
void append_screenshot_events(CaptureMessage message, std::vector<gui::Event>& events) {
  const auto image = std::make_shared<const gui::ColorImage>(std::move(message.image));
  for (auto& user_data : message.user_data)
    events.emplace_back(gui::ScreenshotEvent{.viewport_id = message.viewport_id,
                                             .user_data = std::move(user_data),
                                             .image = image});
}

// Empties the channel without waiting and appends behind the events already there. A capture still
// being mapped is picked up by a later call.
void GpuPainter::take_screen_captures(std::vector<gui::Event>& events) {
  while (auto message = capture_rx.try_receive()) append_screenshot_events(std::move(*message), events);
}

}  // namespace gpu_painter
