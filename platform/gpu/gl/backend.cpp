// The GL back end's entry: probing the driver for its one adapter, the adapter's surface
// capabilities, and the device with its context, fences and upload memory.
#include "platform/gpu/gl/objects.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <bit>
#include <string>

namespace gpu::detail {

Ref<InstanceBackend> create_gl_backend(const InstanceDescriptor&) { return make_ref<gl::GlInstance>(); }

}  // namespace gpu::detail

namespace gpu::gl {

using namespace detail;

namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Copies the driver's text; a null result becomes an empty string, which classify then simply
// fails to match.
std::string gl_string(const GlFunctions& gl, GLenum name) {
  const auto* text = reinterpret_cast<const char*>(gl.GetString(name));
  return text ? text : "";
}

// A query that the driver rejects leaves the variable untouched, so the result is 0 rather than
// garbage.
GLint gl_integer(const GlFunctions& gl, GLenum name) {
  GLint value = 0;
  gl.GetIntegerv(name, &value);
  return value;
}

// GL names no device kind: judge it from the renderer and vendor strings.
void classify(AdapterInfo& info, const std::string& vendor) {
  const std::string renderer = lower(info.name);
  const std::string maker = lower(vendor);
  // A word may occur anywhere in either string. Both are already lower-cased, so the words passed
  // in must be lower case as well.
  const auto has = [&](std::string_view word) {
    return renderer.find(word) != std::string::npos || maker.find(word) != std::string::npos;
  };
  // The first match wins, and without one the vendor field keeps its earlier value. The device
  // kind below is partly derived from it, so this has to run first.
  if (has("nvidia") || has("geforce") || has("quadro")) info.vendor = 0x10de;
  else if (has("amd") || has("radeon") || has("ati technologies")) info.vendor = 0x1002;
  else if (has("intel")) info.vendor = 0x8086;
  // Software renderers are tested before the vendor, so one whose strings also name a hardware
  // maker is still a CPU device. Otherwise the vendor decides: a renderer containing "geforce"
  // becomes discrete, one containing "intel" integrated, and an unmatched one other.
  if (has("llvmpipe") || has("softpipe") || has("swrast") || has("software") || has("swiftshader") ||
      has("gdi generic") || has("basic render"))
    info.device_type = DeviceType::cpu;
  else if (info.vendor == 0x8086) info.device_type = DeviceType::integrated_gpu;
  else if (info.vendor == 0x10de || info.vendor == 0x1002) info.device_type = DeviceType::discrete_gpu;
  else info.device_type = DeviceType::other;
}

// Starts from the WebGL 2 level limits and overwrites those the driver can answer for; the rest
// keep that baseline. Counts go through at_most, which turns negative answers into 0 and cuts
// large ones to a fixed cap, while texture sizes and the uniform block size are taken as reported.
Limits probe_limits(const GlFunctions& gl) {
  Limits limits = downlevel_webgl2_limits();
  const auto at_most = [](GLint value, std::uint32_t cap) { return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(value, 0)), cap); };
  const auto texture_size = static_cast<std::uint32_t>(gl_integer(gl, GL_MAX_TEXTURE_SIZE));
  limits.max_texture_dimension_1d = texture_size;
  limits.max_texture_dimension_2d = texture_size;
  limits.max_texture_dimension_3d = static_cast<std::uint32_t>(gl_integer(gl, GL_MAX_3D_TEXTURE_SIZE));
  limits.max_texture_array_layers = static_cast<std::uint32_t>(gl_integer(gl, GL_MAX_ARRAY_TEXTURE_LAYERS));
  limits.max_uniform_buffer_binding_size = static_cast<std::uint64_t>(gl_integer(gl, GL_MAX_UNIFORM_BLOCK_SIZE));
  // The limit applies to each stage alike, so the weaker of the vertex and fragment stages sets
  // it: 14 and 10 give 10, 14 and 16 give the cap of 12.
  limits.max_uniform_buffers_per_shader_stage =
      at_most(std::min(gl_integer(gl, GL_MAX_VERTEX_UNIFORM_BLOCKS), gl_integer(gl, GL_MAX_FRAGMENT_UNIFORM_BLOCKS)), 12);
  // One number serves textures and samplers, because a GL texture unit holds one of each.
  const auto units = at_most(std::min(gl_integer(gl, GL_MAX_TEXTURE_IMAGE_UNITS), gl_integer(gl, GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS)), 16);
  limits.max_sampled_textures_per_shader_stage = units;
  limits.max_samplers_per_shader_stage = units;
  limits.max_vertex_attributes = at_most(gl_integer(gl, GL_MAX_VERTEX_ATTRIBS), 16);
  limits.max_color_attachments =
      at_most(std::min(gl_integer(gl, GL_MAX_COLOR_ATTACHMENTS), gl_integer(gl, GL_MAX_DRAW_BUFFERS)), 8);
  limits.max_inter_stage_shader_components = at_most(gl_integer(gl, GL_MAX_VARYING_COMPONENTS), 60);
  limits.max_vertex_buffer_array_stride = 2048;
  // Rounds up to a power of two, with at least 1 going in and at most 256 coming out: 48 becomes
  // 64, and a failed query's 0 becomes 1.
  const auto alignment = std::bit_ceil(static_cast<std::uint32_t>(std::max(gl_integer(gl, GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT), 1)));
  limits.min_uniform_buffer_offset_alignment = std::min<std::uint32_t>(alignment, 256);
  return limits;
}

}  // namespace

// Yields one adapter at most. A missing library or a context that can't be made gives an empty
// list, not an error. The adapter keeps copies of what was probed and a reference to the library,
// but not the probing context.
std::vector<Ref<AdapterBase>> GlInstance::enumerate_adapters() {
  auto library = load_library();
  if (!library) return {};
  // Probing makes a context current; whatever was current before is put back.
  const Wgl& wgl = (*library)->wgl;
  const HGLRC previous = wgl.GetCurrentContext();
  const HDC previous_dc = wgl.GetCurrentDC();
  auto core = make_core_context(*library);
  std::vector<Ref<AdapterBase>> adapters;
  if (core) {
    const auto& gl = (*core)->gl;
    auto adapter = make_ref<GlAdapter>();
    adapter->info.name = gl_string(gl, GL_RENDERER);
    adapter->info.driver = gl_string(gl, GL_VERSION);
    adapter->info.driver_info = gl_string(gl, GL_SHADING_LANGUAGE_VERSION);
    adapter->info.backend = BackendType::gl;
    // Reads info.name, so the renderer string must already be stored.
    classify(adapter->info, gl_string(gl, GL_VENDOR));
    adapter->limits = probe_limits(gl);
    adapter->library = *library;
    adapter->swap_control = (*core)->swap_control;
    adapter->swap_control_tear = (*core)->swap_control_tear;
    adapter->backend = this;
    adapters.emplace_back(std::move(adapter));
    // The probing context is destroyed before the earlier one is made current again. The
    // references into it, such as gl, are dead from here on.
    core->reset();
  }
  // Also runs when no context could be made. If nothing was current before, both handles are null
  // and the call leaves the thread without a context.
  wgl.MakeCurrent(previous_dc, previous);
  return adapters;
}

SurfaceCapabilities GlAdapter::surface_capabilities(void* window) {
  SurfaceCapabilities caps;
  // A null or already destroyed window gets empty lists, which tells the caller that nothing can
  // be presented there.
  if (!window || !IsWindow(static_cast<HWND>(window))) return caps;
  caps.formats = {TextureFormat::rgba8_unorm, TextureFormat::bgra8_unorm, TextureFormat::rgba8_unorm_srgb,
                  TextureFormat::bgra8_unorm_srgb, TextureFormat::rgba16_float};
  caps.present_modes = {PresentMode::fifo};
  // Fifo is offered unconditionally; the other two modes depend on the swap-control support
  // recorded while probing.
  if (swap_control_tear) caps.present_modes.push_back(PresentMode::fifo_relaxed);
  if (swap_control) caps.present_modes.push_back(PresentMode::immediate);
  caps.alpha_modes = {CompositeAlphaMode::opaque};
  caps.usages = TextureUsage::render_attachment | TextureUsage::texture_binding | TextureUsage::copy_src | TextureUsage::copy_dst;
  return caps;
}

// Each device gets a fresh context of its own from the shared library. When that fails, the
// context's error text is passed on.
std::expected<Ref<DeviceBase>, std::string> GlAdapter::create_device(const DeviceDescriptor&) {
  auto core = make_core_context(library);
  if (!core) return std::unexpected(core.error());
  return Ref<DeviceBase>(make_ref<GlDevice>(std::move(*core)));
}

// ---- Device ------------------------------------------------------------------------------------

GlDevice::GlDevice(std::unique_ptr<CoreContext> made) : m_core(std::move(made)) {
  m_fences.reserve(16);
  m_staging.reserve(8);
  // GL calls act on the thread's current context, so this must come before the first of them.
  // Methods here that call GL do the same, since another device may have taken over in between.
  activate();
  const auto& gl = this->gl();
  gl.GenVertexArrays(1, &m_vertex_array);
  // A core profile context can't draw without a bound vertex array, so this one is bound from the
  // start.
  gl.BindVertexArray(m_vertex_array);
  gl.GenFramebuffers(1, &m_draw_framebuffer);
  gl.GenFramebuffers(1, &m_read_framebuffer);
  gl.GenFramebuffers(1, &m_resolve_framebuffer);
  // sRGB attachments encode what the shaders write, as they do on Direct3D 12.
  gl.Enable(GL_FRAMEBUFFER_SRGB);
  // The scissor also clips clears and framebuffer blits, so code doing either must set a fitting
  // rectangle first.
  gl.Enable(GL_SCISSOR_TEST);
  // Rows are tightly packed in both directions. With GL's default of 4, a row of three 16-bit
  // depth texels, 6 bytes, would be taken as 8.
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
}

GlDevice::~GlDevice() {
  // The deletions need this device's context current. It still exists here, because members are
  // destroyed only after the destructor's body.
  activate();
  const auto& gl = this->gl();
  for (const auto& fence : m_fences) gl.DeleteSync(fence.sync);
  gl.DeleteFramebuffers(1, &m_draw_framebuffer);
  gl.DeleteFramebuffers(1, &m_read_framebuffer);
  gl.DeleteFramebuffers(1, &m_resolve_framebuffer);
  gl.DeleteVertexArrays(1, &m_vertex_array);
}

// Compares the context only, so one that is current on another window's DC is left there and a
// needless switch is avoided.
void GlDevice::activate() const {
  if (m_core->wgl.GetCurrentContext() != m_core->context) m_core->make_current();
}

// Acts only if this context is current on the given DC, and then makes it current afresh through
// the core. To be called while that DC is about to go away.
void GlDevice::forget_dc(HDC dc) const {
  if (m_core->wgl.GetCurrentContext() == m_core->context && m_core->wgl.GetCurrentDC() == dc) m_core->make_current();
}

std::uint64_t GlDevice::completed_serial() {
  activate();
  const auto& gl = this->gl();
  std::size_t done = 0;
  for (; done < m_fences.size(); ++done) {
    // Zero flags and a zero timeout make this a poll that neither blocks nor flushes. Fences are
    // kept in submission order, so the first unfinished one, or a failed wait, ends the search:
    // with serials 5, 6, 7 and only 5 and 6 signalled, the result is 6 and one fence remains.
    const GLenum status = gl.ClientWaitSync(m_fences[done].sync, 0, 0);
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) break;
    m_completed = m_fences[done].serial;
    gl.DeleteSync(m_fences[done].sync);
  }
  m_fences.erase(m_fences.begin(), m_fences.begin() + static_cast<std::ptrdiff_t>(done));
  return m_completed;
}

void GlDevice::wait_idle() {
  activate();
  // Finish returns once all earlier commands are complete, so the fences need no query: each is
  // deleted and the last serial becomes the completed one. Without fences the old value stands.
  gl().Finish();
  for (const auto& fence : m_fences) {
    gl().DeleteSync(fence.sync);
    m_completed = fence.serial;
  }
  m_fences.clear();
}

std::span<std::byte> GlDevice::begin_staging(std::uint64_t size) {
  StagingBlock* best = nullptr;
  // Takes the smallest free block that fits, leaving larger ones for larger requests.
  for (auto& block : m_staging)
    if (!block.in_use && block.capacity >= size && (!best || block.capacity < best->capacity)) best = &block;
  if (!best) {
    // Warm-up: the first frames make the blocks that later frames reuse.
    StagingBlock block;
    // Capacities are powers of two from 4096 up, which makes reuse likelier: 100 bytes get 4096,
    // 5000 get 8192.
    block.capacity = std::bit_ceil(std::max<std::uint64_t>(size, 4096));
    block.memory.reset(new (std::nothrow) std::byte[block.capacity]);
    // A failed allocation gives a span with a null pointer and adds no block, so callers must
    // check before writing.
    if (!block.memory) return {};
    m_staging.push_back(std::move(block));
    best = &m_staging.back();
  }
  best->in_use = true;
  // The span covers the requested size, not the capacity. It stays valid when the block list
  // grows, as the bytes live in their own allocation.
  return {best->memory.get(), static_cast<std::size_t>(size)};
}

void GlDevice::finish_staging(std::span<std::byte> area, BufferBase& buffer, std::uint64_t offset) {
  // BufferSubData copies the bytes before it returns, so the block can be released at once without
  // waiting for a fence. It is found by its start address, so the area must begin where
  // begin_staging's span began.
  write_buffer(buffer, offset, area);
  for (auto& block : m_staging)
    if (block.memory.get() == area.data()) block.in_use = false;
}

void GlDevice::write_buffer(BufferBase& buffer, std::uint64_t offset, std::span<const std::byte> data) {
  activate();
  const auto& gl = this->gl();
  // This target leaves the vertex array's index buffer binding alone. The buffer must come from
  // this back end, since the cast is unchecked, and offset plus size must lie within it.
  gl.BindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GlBuffer&>(buffer).name());
  gl.BufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(data.size()), data.data());
}

// ---- Formats -------------------------------------------------------------------------------------

GlFormat gl_format(TextureFormat format) {
  // Each entry gives the internal format, then the layout and component type for pixel transfers.
  // There is no default label, so compilers that check enum switches can point out a new format
  // left out here.
  switch (format) {
  case TextureFormat::rgba8_unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
  case TextureFormat::rgba8_unorm_srgb: return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
  // GL has no BGRA storage format: the texture is stored as RGBA, and only the transfer layout
  // swaps red and blue.
  case TextureFormat::bgra8_unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
  case TextureFormat::bgra8_unorm_srgb: return {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE};
  case TextureFormat::rgba16_float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
  // GL 3.3 has no stencil-only texture: a depth-stencil one stands in.
  case TextureFormat::stencil8: return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
  case TextureFormat::depth16_unorm: return {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT};
  case TextureFormat::depth24_plus: return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT};
  case TextureFormat::depth24_plus_stencil8: return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
  case TextureFormat::depth32_float: return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
  case TextureFormat::depth32_float_stencil8: return {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV};
  case TextureFormat::undefined: break;
  }
  base::fatal("gpu: the GL back end has no texture format for undefined");
}

}  // namespace gpu::gl
