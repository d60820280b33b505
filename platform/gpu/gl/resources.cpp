// GL buffers, textures and samplers, and the queue's texture writes.
#include "platform/gpu/gl/objects.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>

namespace gpu::gl {

using namespace detail;

namespace {

// Clamping to the edge is also the result for a value outside the enumerators.
GLenum wrap_mode(AddressMode mode) {
  switch (mode) {
  case AddressMode::repeat: return GL_REPEAT;
  case AddressMode::mirror_repeat: return GL_MIRRORED_REPEAT;
  case AddressMode::clamp_to_edge: break;
  }
  return GL_CLAMP_TO_EDGE;
}

}  // namespace

// undefined maps to GL_ALWAYS, which lets everything pass. GlSampler tests for undefined before
// calling, since for a sampler it means no comparison at all.
GLenum compare_function(CompareFunction compare) {
  switch (compare) {
  case CompareFunction::never: return GL_NEVER;
  case CompareFunction::less: return GL_LESS;
  case CompareFunction::equal: return GL_EQUAL;
  case CompareFunction::less_equal: return GL_LEQUAL;
  case CompareFunction::greater: return GL_GREATER;
  case CompareFunction::not_equal: return GL_NOTEQUAL;
  case CompareFunction::greater_equal: return GL_GEQUAL;
  case CompareFunction::always:
  case CompareFunction::undefined: break;
  }
  return GL_ALWAYS;
}

// ---- Buffers -----------------------------------------------------------------------------------

GlBuffer::GlBuffer(Ref<GlDevice> device, const BufferDescriptor& descriptor)
    : BufferBase(descriptor), m_device(std::move(device)) {
  // Sizes round up to 16 for uniform buffers and to 4 for others: 20 bytes of uniforms take 32, 10
  // bytes of vertices take 12. The outer max gives a buffer of size 0 one whole unit, so there is
  // always storage to bind.
  const std::uint64_t rounding = contains(descriptor.usage, BufferUsage::uniform) ? 16 : 4;
  m_storage = std::max<std::uint64_t>((descriptor.size + rounding - 1) / rounding * rounding, rounding);
  m_device->activate();
  const auto& gl = m_device->gl();
  gl.GenBuffers(1, &m_name);
  // The copy targets take no part in drawing, so creating or mapping a buffer leaves the vertex,
  // index and uniform bindings alone.
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, m_name);
  // Only a hint about where the driver places the memory; it does not limit how the buffer may be
  // used.
  const GLenum hint = contains(descriptor.usage, BufferUsage::map_read) ? GL_STREAM_READ : GL_DYNAMIC_DRAW;
  gl.BufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(m_storage), nullptr, hint);
}

GlBuffer::~GlBuffer() { destroy(); }

// Hands out zeroed CPU memory and makes no GL call; the bytes reach the GL buffer in unmap. The
// span covers the size asked for, not the rounded storage, and is valid until unmap or destroy.
std::span<std::byte> GlBuffer::map_at_creation() {
  m_creation_data.assign(info.size, std::byte{0});
  return m_creation_data;
}

// Maps the GL storage itself, so the span is valid only until unmap or destroy. An empty span
// comes back for a destroyed buffer, for a size of 0 and when the driver fails to map.
std::span<std::byte> GlBuffer::map(MapMode mode, std::uint64_t offset, std::uint64_t size) {
  if (!m_name) return {};
  m_device->activate();
  const auto& gl = m_device->gl();
  gl.BindBuffer(GL_COPY_READ_BUFFER, m_name);
  // GL treats a mapping of length 0 as an error, so it is answered here. The flag stays false so
  // that unmap does not unmap a buffer that GL never mapped.
  if (size == 0) {
    m_gl_mapped = false;
    return {static_cast<std::byte*>(nullptr), 0};
  }
  // No invalidate bit is given, so bytes the caller leaves unwritten keep their values. Mapping is
  // synchronised too: the call can block until the GPU is done with the buffer.
  const GLbitfield access = mode == MapMode::read ? GL_MAP_READ_BIT : GL_MAP_WRITE_BIT;
  void* memory = gl.MapBufferRange(GL_COPY_READ_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), access);
  if (!memory) return {};
  m_gl_mapped = true;
  return {static_cast<std::byte*>(memory), static_cast<std::size_t>(size)};
}

// Ends either kind of mapping, and does nothing when neither is open. The buffer is bound again in
// each branch because other buffers may have used the target since it was mapped.
void GlBuffer::unmap() {
  if (!m_name) return;
  m_device->activate();
  const auto& gl = m_device->gl();
  if (!m_creation_data.empty()) {
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, m_name);
    gl.BufferSubData(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(m_creation_data.size()), m_creation_data.data());
    // Emptying the vector marks the upload as done; otherwise a later unmap would write the
    // creation data over newer contents.
    m_creation_data = {};
  }
  if (m_gl_mapped) {
    gl.BindBuffer(GL_COPY_READ_BUFFER, m_name);
    gl.UnmapBuffer(GL_COPY_READ_BUFFER);
    m_gl_mapped = false;
  }
}

// Can be called more than once; the destructor relies on this after an explicit destroy. GL unmaps
// a mapped buffer when it is deleted, so any span from map is dead afterwards.
void GlBuffer::destroy() {
  if (!m_name) return;
  m_device->activate();
  // GL keeps the storage until the commands already given are done with it.
  m_device->gl().DeleteBuffers(1, &m_name);
  // A name of 0 is the mark of a destroyed buffer that map, unmap and destroy test for.
  m_name = 0;
  m_creation_data = {};
  m_gl_mapped = false;
}

Ref<BufferBase> GlDevice::create_buffer(const BufferDescriptor& descriptor) { return make_ref<GlBuffer>(this, descriptor); }

// ---- Textures ----------------------------------------------------------------------------------

GlTexture::GlTexture(Ref<GlDevice> device, const TextureDescriptor& descriptor)
    : TextureBase(descriptor), m_device(std::move(device)), m_format(gl_format(descriptor.format)) {
  m_device->activate();
  const auto& gl = m_device->gl();
  const auto& size = descriptor.size;
  gl.GenTextures(1, &m_name);
  // Multisample textures have a single level, and GL rejects filter settings on their target, so
  // this branch returns before the level loop and the parameters.
  if (descriptor.sample_count > 1) {
    m_target = GL_TEXTURE_2D_MULTISAMPLE;
    gl.BindTexture(m_target, m_name);
    // GL_TRUE asks for the same sample positions in every texel. All attachments of one
    // framebuffer must agree on this, and every multisample texture made here does.
    gl.TexImage2DMultisample(m_target, static_cast<GLsizei>(descriptor.sample_count), m_format.internal_format,
                             static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height), GL_TRUE);
    return;
  }
  // The target is fixed for the life of the texture; write_texture and attach choose their GL
  // calls by it.
  m_target = size.depth_or_array_layers > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
  // Unit 0 serves as the work unit here and in write_texture, so whatever was bound to the same
  // target there is replaced.
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(m_target, m_name);
  for (std::uint32_t level = 0; level < descriptor.mip_level_count; ++level) {
    // Each level halves the one before, but no side drops below 1: a 10 by 3 texture has levels of
    // 10x3, 5x1 and 2x1. The number of layers stays the same at every level.
    const auto width = static_cast<GLsizei>(std::max<std::uint32_t>(1, size.width >> level));
    const auto height = static_cast<GLsizei>(std::max<std::uint32_t>(1, size.height >> level));
    if (m_target == GL_TEXTURE_2D_ARRAY)
      gl.TexImage3D(m_target, static_cast<GLint>(level), static_cast<GLint>(m_format.internal_format), width, height,
                    static_cast<GLsizei>(size.depth_or_array_layers), 0, m_format.format, m_format.type, nullptr);
    else
      gl.TexImage2D(m_target, static_cast<GLint>(level), static_cast<GLint>(m_format.internal_format), width, height, 0,
                    m_format.format, m_format.type, nullptr);
  }
  // Complete without a sampler (textureLoad binds none): no filtering beyond the levels made.
  gl.TexParameteri(m_target, GL_TEXTURE_BASE_LEVEL, 0);
  // GL's default is 1000, which would make a texture with a shortened mip chain incomplete under a
  // mipmapping sampler. Four levels give 3; the count must be at least 1, as the subtraction is
  // unsigned.
  gl.TexParameteri(m_target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(descriptor.mip_level_count - 1));
  gl.TexParameteri(m_target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(m_target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

GlTexture::~GlTexture() { destroy(); }

void GlTexture::destroy() {
  if (!m_name) return;
  m_device->activate();
  m_device->gl().DeleteTextures(1, &m_name);
  m_name = 0;
}

// Does not activate the context or bind a framebuffer: the caller must have done both. layer
// counts only for array textures and is ignored for the others.
void GlTexture::attach(GLenum framebuffer_target, GLenum attachment, std::uint32_t mip_level, std::uint32_t layer) const {
  const auto& gl = m_device->gl();
  if (m_target == GL_TEXTURE_2D_ARRAY)
    gl.FramebufferTextureLayer(framebuffer_target, attachment, m_name, static_cast<GLint>(mip_level), static_cast<GLint>(layer));
  else
    gl.FramebufferTexture2D(framebuffer_target, attachment, m_target, m_name, static_cast<GLint>(mip_level));
}

Ref<TextureBase> GlDevice::create_texture(const TextureDescriptor& descriptor) { return make_ref<GlTexture>(this, descriptor); }

// Copies texels from CPU memory into a box within one mip level. Nothing is checked here, so the
// caller must ensure that the box fits the level and that data covers the layout. GL has read the
// texels by the time the upload call returns, so data may be freed straight afterwards.
void GlDevice::write_texture(TextureBase& texture_base, std::uint32_t mip_level, Origin3D origin, std::span<const std::byte> data,
                             const TexelCopyBufferLayout& layout, const Extent3D& size) {
  auto& texture = static_cast<GlTexture&>(texture_base);
  activate();
  const auto& gl = this->gl();
  const auto block = format_info(texture.info.format).block_bytes;
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(texture.target(), texture.name());
  // With an unpack buffer bound, GL would take the pixel pointer as an offset into that buffer.
  gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  // GL counts the row length in texels, not bytes: 256 bytes per row at 4 bytes a texel gives 64,
  // so a 50 texel wide write skips the 14 texels of padding. 0 means that rows are as wide as the
  // write.
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(layout.bytes_per_row / block));
  gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(layout.rows_per_image));
  const std::byte* pixels = data.data() + layout.offset;
  const auto& format = texture.format();
  if (texture.target() == GL_TEXTURE_2D_ARRAY)
    gl.TexSubImage3D(texture.target(), static_cast<GLint>(mip_level), static_cast<GLint>(origin.x), static_cast<GLint>(origin.y),
                     static_cast<GLint>(origin.z), static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height),
                     static_cast<GLsizei>(size.depth_or_array_layers), format.format, format.type, pixels);
  else
    gl.TexSubImage2D(texture.target(), static_cast<GLint>(mip_level), static_cast<GLint>(origin.x), static_cast<GLint>(origin.y),
                     static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height), format.format, format.type, pixels);
  // Pixel store settings belong to the context, not to the texture, and would otherwise shape the
  // next upload.
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// ---- Samplers ----------------------------------------------------------------------------------

GlSampler::GlSampler(Ref<GlDevice> device, const SamplerDescriptor& descriptor)
    : SamplerBase(descriptor), m_device(std::move(device)) {
  // While bound to a unit, a sampler object overrides the filter settings held by the texture, so
  // the nearest filtering set in GlTexture applies only where no sampler is bound.
  m_device->activate();
  const auto& gl = m_device->gl();
  gl.GenSamplers(1, &m_name);
  const bool linear_min = descriptor.min_filter == FilterMode::linear;
  const bool linear_mip = descriptor.mipmap_filter == MipmapFilterMode::linear;
  // GL packs both choices into one value, the first word for filtering within a level and the last
  // for filtering between levels: linear min with nearest mip gives GL_LINEAR_MIPMAP_NEAREST.
  // Magnification uses no mip levels, so its filter is a plain one.
  const GLenum min_filter = linear_min ? (linear_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                       : (linear_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  gl.SamplerParameteri(m_name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min_filter));
  gl.SamplerParameteri(m_name, GL_TEXTURE_MAG_FILTER, descriptor.mag_filter == FilterMode::linear ? GL_LINEAR : GL_NEAREST);
  gl.SamplerParameteri(m_name, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap_mode(descriptor.address_mode_u)));
  gl.SamplerParameteri(m_name, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap_mode(descriptor.address_mode_v)));
  gl.SamplerParameteri(m_name, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrap_mode(descriptor.address_mode_w)));
  gl.SamplerParameterf(m_name, GL_TEXTURE_MIN_LOD, descriptor.lod_min_clamp);
  gl.SamplerParameterf(m_name, GL_TEXTURE_MAX_LOD, descriptor.lod_max_clamp);
  // Comparison mode makes a lookup return the result of the depth test in place of the depth.
  // Without a compare function GL's default stays, and the stored value is returned.
  if (descriptor.compare != CompareFunction::undefined) {
    gl.SamplerParameteri(m_name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    gl.SamplerParameteri(m_name, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(compare_function(descriptor.compare)));
  }
}

// m_name is set once and there is no destroy method, so unlike buffers and textures no test for 0
// is needed.
GlSampler::~GlSampler() {
  m_device->activate();
  m_device->gl().DeleteSamplers(1, &m_name);
}

Ref<SamplerBase> GlDevice::create_sampler(const SamplerDescriptor& descriptor) { return make_ref<GlSampler>(this, descriptor); }

}  // namespace gpu::gl
