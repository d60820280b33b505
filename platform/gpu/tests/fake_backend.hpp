// A back end that lives in memory, for testing the front end on any platform: buffers and
// textures are byte arrays, clears and texture-to-buffer copies run on the processor, and the
// test decides when submitted work completes.
#pragma once
#include "platform/gpu/backend.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpu_fake {

using gpu::detail::Ref;

// The byte vector is the buffer's whole storage: zeroed at creation, and handed out directly by
// both mapping calls. What a test writes through a mapped span is therefore in the buffer at once,
// which is why unmap has nothing to copy back.
class FakeBuffer final : public gpu::detail::BufferBase {
public:
  explicit FakeBuffer(const gpu::BufferDescriptor& descriptor) : BufferBase(descriptor), bytes(descriptor.size) {}
  std::span<std::byte> map_at_creation() override { return bytes; }
  // The mode makes no difference here, and the span is writable either way. The caller must pass a
  // range inside bytes, as subspan requires.
  std::span<std::byte> map(gpu::MapMode, std::uint64_t offset, std::uint64_t size) override {
    return std::span(bytes).subspan(offset, size);
  }
  void unmap() override {}
  // Leaves the vector with no elements, so spans obtained from an earlier mapping must not be used
  // after this.
  void destroy() override { bytes = {}; }
  std::vector<std::byte> bytes;
};

class FakeTexture final : public gpu::detail::TextureBase {
public:
  // The width is widened to size_t first so that the product is computed in that type. A 3 by 2
  // texture gets 3 * 2 * 4 = 24 bytes, with rows packed without padding.
  explicit FakeTexture(const gpu::TextureDescriptor& descriptor)
      : TextureBase(descriptor), bytes(std::size_t{descriptor.size.width} * descriptor.size.height * 4) {}
  void destroy() override { bytes = {}; }
  std::vector<std::byte> bytes;  // mip 0, layer 0, 4 bytes a texel
};

// One texture stands for the whole chain: acquire returns the same one each time until configure
// replaces it, and presenting only counts.
class FakeSwapChain final : public gpu::detail::SwapChainBase {
public:
  void configure(const gpu::SurfaceConfiguration& configuration) override {
    texture = gpu::detail::make_ref<FakeTexture>(gpu::TextureDescriptor{
        .size = {configuration.width, configuration.height, 1}, .format = configuration.format, .usage = configuration.usage});
    texture->surface_owned = true;
    // Kept so that a test can read which present and alpha modes the front end chose.
    configured = configuration;
  }
  void unconfigure() override { texture = {}; }
  // The test sets outdated by hand to play a resized window; the status then comes with an empty
  // reference. On success the texture is the one from the last configure, so configure has to come
  // first.
  std::pair<gpu::SurfaceTextureStatus, Ref<gpu::detail::TextureBase>> acquire() override {
    if (outdated) return {gpu::SurfaceTextureStatus::outdated, {}};
    return {gpu::SurfaceTextureStatus::success, texture};
  }
  void present() override { ++presents; }
  Ref<FakeTexture> texture;
  gpu::SurfaceConfiguration configured;
  bool outdated = false;
  int presents = 0;
};

// Runs commands inside submit, on the calling thread, but tracks completion separately through
// serials, so a test can hold work back as if a GPU were still busy. Samplers and pipelines are
// plain base objects because no drawing is carried out.
class FakeDevice final : public gpu::detail::DeviceBase {
public:
  Ref<gpu::detail::BufferBase> create_buffer(const gpu::BufferDescriptor& d) override { return gpu::detail::make_ref<FakeBuffer>(d); }
  Ref<gpu::detail::TextureBase> create_texture(const gpu::TextureDescriptor& d) override {
    return gpu::detail::make_ref<FakeTexture>(d);
  }
  Ref<gpu::detail::SamplerBase> create_sampler(const gpu::SamplerDescriptor& d) override {
    return gpu::detail::make_ref<gpu::detail::SamplerBase>(d);
  }
  Ref<gpu::detail::RenderPipelineBase> create_render_pipeline(gpu::detail::RenderPipelineInfo info) override {
    return gpu::detail::make_ref<gpu::detail::RenderPipelineBase>(std::move(info));
  }
  Ref<gpu::detail::SwapChainBase> create_swap_chain(void*) override {
    // The reference is kept so that the test can reach the chain behind a surface; a later call
    // replaces it.
    swap_chain = gpu::detail::make_ref<FakeSwapChain>();
    return swap_chain;
  }
  // Takes effect immediately rather than at the next submit. The cast relies on the buffer having
  // come from create_buffer above, and the data must fit behind offset.
  void write_buffer(gpu::detail::BufferBase& buffer, std::uint64_t offset, std::span<const std::byte> data) override {
    std::memcpy(static_cast<FakeBuffer&>(buffer).bytes.data() + offset, data.data(), data.size());
  }
  // Takes the first free block that is large enough, so repeated requests stop allocating. After a
  // 1200 byte area is finished, a 2000 byte request fits the same 4096 byte block.
  std::span<std::byte> begin_staging(std::uint64_t size) override {
    for (auto& block : staging)
      if (!block.second && block.first.size() >= size) {
        block.second = true;
        return std::span(block.first).first(size);
      }
    // Growing the list moves the pairs, but a moved vector keeps its heap memory, so areas handed
    // out earlier stay valid.
    staging.emplace_back(std::vector<std::byte>(std::max<std::uint64_t>(size, 4096)), true);
    return std::span(staging.back().first).first(size);
  }
  void finish_staging(std::span<std::byte> area, gpu::detail::BufferBase& buffer, std::uint64_t offset) override {
    write_buffer(buffer, offset, area);
    // The block is recognised by its start address, which works because begin_staging hands out
    // areas from the front of a block.
    for (auto& block : staging)
      if (block.first.data() == area.data()) block.second = false;
  }
  void write_texture(gpu::detail::TextureBase& texture, std::uint32_t, gpu::Origin3D origin, std::span<const std::byte> data,
                     const gpu::TexelCopyBufferLayout& layout, const gpu::Extent3D& size) override {
    auto& fake = static_cast<FakeTexture&>(texture);
    // Source rows lie bytes_per_row apart, destination rows one texture width apart. With origin
    // (1, 1) in a texture 4 wide, the first row lands at byte (1 * 4 + 1) * 4 = 20.
    for (std::uint32_t y = 0; y < size.height; ++y)
      std::memcpy(fake.bytes.data() + ((origin.y + y) * std::size_t{fake.info.size.width} + origin.x) * 4,
                  data.data() + layout.offset + std::size_t{y} * layout.bytes_per_row, std::size_t{size.width} * 4);
  }
  void submit(std::span<gpu::detail::CommandList* const> lists, std::uint64_t serial) override {
    for (const auto* list : lists) {
      for (const auto& command : list->commands) {
        if (const auto* begin = std::get_if<gpu::detail::BeginRenderPassCommand>(&command)) {
          for (std::uint32_t i = 0; i < begin->color_attachment_count; ++i) {
            const auto& attachment = list->color_attachments[begin->first_color_attachment + i];
            // Attachments with another load operation keep the bytes they had.
            if (attachment.load_op != gpu::LoadOp::clear) continue;
            auto& texture = gpu::detail::object_of<FakeTexture>(attachment.view.texture());
            const auto c = attachment.clear_value;
            // Components are expected in 0 to 1, so that the result fits a byte. lround rounds
            // halves away from zero: 0.5 * 255 = 127.5 becomes 128.
            const std::byte texel[4] = {std::byte(std::lround(c.r * 255)), std::byte(std::lround(c.g * 255)),
                                        std::byte(std::lround(c.b * 255)), std::byte(std::lround(c.a * 255))};
            for (std::size_t at = 0; at < texture.bytes.size(); at += 4) std::memcpy(texture.bytes.data() + at, texel, 4);
          }
        } else if (const auto* copy = std::get_if<gpu::detail::CopyTextureToBufferCommand>(&command)) {
          const auto& texture = static_cast<const FakeTexture&>(*copy->texture);
          auto& buffer = static_cast<FakeBuffer&>(*copy->buffer);
          // The mirror of write_texture: packed texture rows go out to rows bytes_per_row apart,
          // and the buffer's padding between them is left untouched.
          for (std::uint32_t y = 0; y < copy->size.height; ++y)
            std::memcpy(buffer.bytes.data() + copy->layout.offset + std::size_t{y} * copy->layout.bytes_per_row,
                        texture.bytes.data() + ((copy->origin.y + y) * std::size_t{texture.info.size.width} + copy->origin.x) * 4,
                        std::size_t{copy->size.width} * 4);
        } else if (std::holds_alternative<gpu::detail::DrawIndexedCommand>(command) ||
                   std::holds_alternative<gpu::detail::DrawCommand>(command)) {
          // Draws are counted, not rasterised, so they leave the attachments unchanged.
          ++draws;
        }
      }
    }
    last_submitted = serial;
    // When this is off, completed stays behind last_submitted until the test or wait_idle moves
    // it.
    if (complete_at_once) completed = serial;
  }
  std::uint64_t completed_serial() override { return completed; }
  void wait_idle() override { completed = last_submitted; }

  bool complete_at_once = true;  // else the test moves `completed` itself
  std::uint64_t completed = 0;
  std::uint64_t last_submitted = 0;
  int draws = 0;
  // The flag is true while the block is handed out.
  std::vector<std::pair<std::vector<std::byte>, bool>> staging;
  Ref<FakeSwapChain> swap_chain;
};

class FakeAdapter final : public gpu::detail::AdapterBase {
public:
  FakeAdapter() {
    info.name = "fake";
    info.backend = gpu::BackendType::noop;
    limits = gpu::default_limits();
  }
  gpu::SurfaceCapabilities surface_capabilities(void* window) override {
    // A null window reports no formats or modes at all.
    if (!window) return {};
    return {.formats = {gpu::TextureFormat::bgra8_unorm, gpu::TextureFormat::rgba8_unorm},
            .present_modes = {gpu::PresentMode::fifo, gpu::PresentMode::immediate},
            .alpha_modes = {gpu::CompositeAlphaMode::opaque},
            .usages = gpu::TextureUsage::render_attachment | gpu::TextureUsage::copy_src};
  }
  std::expected<Ref<gpu::detail::DeviceBase>, std::string> create_device(const gpu::DeviceDescriptor&) override {
    auto device = gpu::detail::make_ref<FakeDevice>();
    // A plain pointer that owns nothing: it is valid only as long as a reference to the device is
    // held elsewhere.
    made = device.get();
    return Ref<gpu::detail::DeviceBase>(std::move(device));
  }
  FakeDevice* made = nullptr;  // the last device, for the test to steer
};

}  // namespace gpu_fake
