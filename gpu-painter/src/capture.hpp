// Screen capture: a frame with capture requests is drawn into an offscreen texture of the surface's
// format (step A), copied into a read-back buffer and drawn onto the surface (step B), and the
// buffer is mapped without waiting (step C). When the mapping completes, the callback turns the
// rows into an RGBA image and sends it over the painter's capture channel; the shell drains the
// channel into screenshot events. The capture resources belong to the painter's ScreenCapture;
// each read-back buffer belongs to its callback.
#pragma once
#include "gpu-painter/src/records.hpp"

#include <span>

namespace gpu_painter {

// Row sizes in the read-back buffer: 4 bytes per pixel, rows padded to a multiple of 256 bytes.
[[nodiscard]] constexpr std::uint32_t unpadded_row_bytes_for(std::uint32_t width) { return width * 4; }
[[nodiscard]] constexpr std::uint32_t padded_row_bytes_for(std::uint32_t width) {
  const std::uint32_t unpadded = unpadded_row_bytes_for(width);
  return width % 64 == 0 ? unpadded : (unpadded & ~std::uint32_t{255}) + 256;
}

// Where red, green, blue and alpha sit in one texel of the format; none for a format that is
// not captured (anything but Rgba8Unorm and Bgra8Unorm).
using ChannelOrder = std::array<std::uint8_t, 4>;
[[nodiscard]] std::optional<ChannelOrder> channel_order(gpu::TextureFormat format);

// The pixels of `height` padded rows, reordered to red, green, blue, alpha; bytes unchanged.
[[nodiscard]] std::vector<gui::Color32> pixels_from_rows(std::span<const std::byte> bytes, std::uint32_t width,
                                                         std::uint32_t height, std::uint32_t unpadded_row_bytes,
                                                         std::uint32_t padded_row_bytes, ChannelOrder order);

struct CaptureTarget {
  gpu::Texture capture_texture;
  std::uint32_t unpadded_row_bytes = 0;
  std::uint32_t padded_row_bytes = 0;
  gpu::BindGroup copy_bind_group;
};

// A capture texture of the surface texture's size and format, and its bind group of `layout`.
[[nodiscard]] CaptureTarget prepare_capture_target(const gpu::Device& device, const gpu::Texture& surface_texture,
                                                   const gpu::BindGroupLayout& layout);

// Step A: makes the capture resources on first use, or a new target when the surface texture's
// size changed. The frame's render pass then draws into the returned capture texture.
[[nodiscard]] const gpu::Texture& capture_before_pass(std::optional<ScreenCapture>& capture_state,
                                                      const gpu::Device& device, const gpu::Texture& surface_texture);

// Step B: records the copy into a new read-back buffer, then the pass that draws the capture onto
// the surface texture. No buffer for a format that is not captured.
[[nodiscard]] std::optional<gpu::Buffer> capture_after_pass(const ScreenCapture& capture_state,
                                                            const gpu::Device& device, gpu::CommandEncoder& encoder,
                                                            const gpu::Texture& surface_texture);

// What a read-back callback holds until it has run or is dropped.
struct CaptureReadback {
  CaptureSender sender;
  std::vector<gui::UserData> user_data;
  std::shared_ptr<gpu::Buffer> buffer;
  gui::ViewportId viewport_id;
  std::optional<gui::ContextHandle> gui_context;
  ChannelOrder order{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t unpadded_row_bytes = 0;
  std::uint32_t padded_row_bytes = 0;
};

// Step C: asks for the buffer to be mapped, with capture_readback_done as its callback; returns at
// once. Requests of a frame whose format is not captured are dropped here.
void capture_after_submit(const ScreenCapture& capture_state, gpu::Buffer buffer,
                          std::vector<gui::UserData> capture_requests, gui::ViewportId viewport_id,
                          const CaptureSender& sender, const gui::ContextHandle& gui_context);

// The mapping ended: on success the image goes out over the channel and a repaint is asked for.
void capture_readback_done(CaptureReadback& readback, gpu::MapAsyncStatus status);
// Lets go of the sender, the requests, the buffer and the context handle.
void release_capture_callback(CaptureReadback& readback);

// One screenshot event per request of the message, in request order, sharing one image.
void append_screenshot_events(CaptureMessage message, std::vector<gui::Event>& events);

}  // namespace gpu_painter
