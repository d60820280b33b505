// The GL back end's objects: its instance back end and adapter, the device that owns one GL
// 3.3 core context, and the resources, pipelines and swap chains made on it. Every GL call runs
// with the device's context current (GlDevice::activate). Textures render y-down: row 0 in
// memory is the top row, as on Direct3D 12; presenting flips once.
#pragma once
#include "platform/gpu/backend.hpp"
#include "platform/gpu/gl/context.hpp"

#include <optional>

namespace gpu::gl {

using detail::Ref;

struct GlFormat {
  GLenum internal_format = 0;
  GLenum format = 0;  // client-side layout of texels in writes and read-backs
  GLenum type = 0;
};
[[nodiscard]] GlFormat gl_format(TextureFormat format);

class GlInstance final : public detail::InstanceBackend {
public:
  [[nodiscard]] BackendType type() const override { return BackendType::gl; }
  [[nodiscard]] std::vector<Ref<detail::AdapterBase>> enumerate_adapters() override;
};

class GlAdapter final : public detail::AdapterBase {
public:
  std::shared_ptr<const Library> library;
  bool swap_control = false;
  bool swap_control_tear = false;

  [[nodiscard]] SurfaceCapabilities surface_capabilities(void* window) override;
  [[nodiscard]] std::expected<Ref<detail::DeviceBase>, std::string> create_device(const DeviceDescriptor& descriptor) override;
};

class GlDevice final : public detail::DeviceBase {
public:
  explicit GlDevice(std::unique_ptr<CoreContext> made);
  ~GlDevice() override;

  // Makes the context current (on whatever window of ours it was current on last).
  void activate() const;
  [[nodiscard]] const GlFunctions& gl() const { return m_core->gl; }
  [[nodiscard]] const CoreContext& core() const { return *m_core; }
  [[nodiscard]] GLuint read_framebuffer() const { return m_read_framebuffer; }
  [[nodiscard]] GLuint draw_framebuffer() const { return m_draw_framebuffer; }
  // Moves the context off a window's device context that is going away.
  void forget_dc(HDC dc) const;

  [[nodiscard]] Ref<detail::BufferBase> create_buffer(const BufferDescriptor& descriptor) override;
  [[nodiscard]] Ref<detail::TextureBase> create_texture(const TextureDescriptor& descriptor) override;
  [[nodiscard]] Ref<detail::SamplerBase> create_sampler(const SamplerDescriptor& descriptor) override;
  [[nodiscard]] Ref<detail::RenderPipelineBase> create_render_pipeline(detail::RenderPipelineInfo info) override;
  [[nodiscard]] Ref<detail::SwapChainBase> create_swap_chain(void* window) override;

  void write_buffer(detail::BufferBase& buffer, std::uint64_t offset, std::span<const std::byte> data) override;
  [[nodiscard]] std::span<std::byte> begin_staging(std::uint64_t size) override;
  void finish_staging(std::span<std::byte> area, detail::BufferBase& buffer, std::uint64_t offset) override;
  void write_texture(detail::TextureBase& texture, std::uint32_t mip_level, Origin3D origin, std::span<const std::byte> data,
                     const TexelCopyBufferLayout& layout, const Extent3D& size) override;
  void submit(std::span<detail::CommandList* const> lists, std::uint64_t serial) override;
  [[nodiscard]] std::uint64_t completed_serial() override;
  void wait_idle() override;

private:
  struct StagingBlock {
    std::unique_ptr<std::byte[]> memory;
    std::uint64_t capacity = 0;
    bool in_use = false;
  };
  struct Fence {
    std::uint64_t serial = 0;
    GLsync sync = nullptr;
  };

  std::unique_ptr<CoreContext> m_core;
  GLuint m_vertex_array = 0;
  GLuint m_draw_framebuffer = 0;
  GLuint m_read_framebuffer = 0;
  GLuint m_resolve_framebuffer = 0;
  std::vector<StagingBlock> m_staging;
  std::vector<Fence> m_fences;  // oldest first
  std::uint64_t m_completed = 0;
  // Context state that outlives one submission.
  std::uint32_t m_attached_colors = 0;
  GLuint m_enabled_attributes = 0;

  friend class Executor;
};

class GlBuffer final : public detail::BufferBase {
public:
  GlBuffer(Ref<GlDevice> device, const BufferDescriptor& descriptor);
  ~GlBuffer() override;
  [[nodiscard]] GLuint name() const { return m_name; }
  // Bytes of GL storage: uniform buffers are rounded up to whole 16-byte rows, because a GL
  // driver refuses a draw whose bound range is smaller than the std140 block.
  [[nodiscard]] std::uint64_t storage() const { return m_storage; }

  [[nodiscard]] std::span<std::byte> map_at_creation() override;
  [[nodiscard]] std::span<std::byte> map(MapMode mode, std::uint64_t offset, std::uint64_t size) override;
  void unmap() override;
  void destroy() override;

private:
  Ref<GlDevice> m_device;
  GLuint m_name = 0;
  std::uint64_t m_storage = 0;
  std::vector<std::byte> m_creation_data;
  bool m_gl_mapped = false;
};

class GlTexture final : public detail::TextureBase {
public:
  GlTexture(Ref<GlDevice> device, const TextureDescriptor& descriptor);
  ~GlTexture() override;
  [[nodiscard]] GLuint name() const { return m_name; }
  [[nodiscard]] GLenum target() const { return m_target; }
  [[nodiscard]] const GlFormat& format() const { return m_format; }
  void destroy() override;
  // Attaches one mip level and layer of the texture to the bound framebuffer `framebuffer_target`.
  void attach(GLenum framebuffer_target, GLenum attachment, std::uint32_t mip_level, std::uint32_t layer) const;

private:
  Ref<GlDevice> m_device;
  GLuint m_name = 0;
  GLenum m_target = GL_TEXTURE_2D;
  GlFormat m_format;
};

class GlSampler final : public detail::SamplerBase {
public:
  GlSampler(Ref<GlDevice> device, const SamplerDescriptor& descriptor);
  ~GlSampler() override;
  [[nodiscard]] GLuint name() const { return m_name; }

private:
  Ref<GlDevice> m_device;
  GLuint m_name = 0;
};

class GlPipeline final : public detail::RenderPipelineBase {
public:
  struct UniformSlot {
    std::uint32_t group = 0, binding = 0;
    GLuint point = 0;
    std::uint64_t block_size = 0;
  };
  struct TextureSlot {
    std::uint32_t texture_group = 0, texture_binding = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> sampler;
    GLuint unit = 0;
  };
  struct Attribute {
    std::uint32_t slot = 0;
    GLuint location = 0;
    GLint components = 0;
    GLenum type = 0;
    bool integer = false;
    bool normalized = false;
    std::uint64_t offset = 0;
  };

  GlPipeline(Ref<GlDevice> device, detail::RenderPipelineInfo info);
  ~GlPipeline() override;

  // Program, fixed-function state and vertex layout, as GL sees them.
  GLuint program = 0;
  GLenum mode = GL_TRIANGLES;
  std::vector<UniformSlot> uniforms;
  std::vector<TextureSlot> textures;
  std::vector<Attribute> attributes;
  GLuint attribute_mask = 0;  // locations used

private:
  Ref<GlDevice> m_device;
};

class GlSwapChain final : public detail::SwapChainBase {
public:
  GlSwapChain(Ref<GlDevice> device, HWND window);
  ~GlSwapChain() override;

  void configure(const SurfaceConfiguration& configuration) override;
  void unconfigure() override;
  [[nodiscard]] std::pair<SurfaceTextureStatus, Ref<detail::TextureBase>> acquire() override;
  void present() override;

private:
  Ref<GlDevice> m_device;
  HWND m_window = nullptr;
  HDC m_dc = nullptr;
  Ref<GlTexture> m_texture;  // the layer's own: frames are drawn here and blitted on present
  std::optional<SurfaceConfiguration> m_configuration;
  int m_interval = 1;
  std::optional<int> m_applied_interval;
};

// GL's name for a comparison; samplers and depth-stencil state both take it.
[[nodiscard]] GLenum compare_function(CompareFunction compare);

}  // namespace gpu::gl
