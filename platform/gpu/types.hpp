// Plain values of the GPU layer: enums, flag sets, limits and the descriptor records that the
// object operations in gpu.hpp take. Shaped after the WebGPU standard with snake_case names.
// Every descriptor's zero value ({}) is valid and means "the default"; nothing here owns a GPU
// object except the handles that descriptors carry (see gpu.hpp).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace gpu {

// Flag sets: an enum opts in with EnableFlags; then |, &, ^, ~ and contains() work on it.
template <typename E>
struct EnableFlags : std::false_type {};
template <typename E>
concept FlagEnum = EnableFlags<E>::value;

template <FlagEnum E>
constexpr E operator|(E a, E b) {
  return static_cast<E>(std::to_underlying(a) | std::to_underlying(b));
}
template <FlagEnum E>
constexpr E operator&(E a, E b) {
  return static_cast<E>(std::to_underlying(a) & std::to_underlying(b));
}
template <FlagEnum E>
constexpr E operator^(E a, E b) {
  return static_cast<E>(std::to_underlying(a) ^ std::to_underlying(b));
}
template <FlagEnum E>
constexpr E operator~(E a) {
  return static_cast<E>(~std::to_underlying(a));
}
template <FlagEnum E>
constexpr E& operator|=(E& a, E b) {
  return a = a | b;
}
template <FlagEnum E>
constexpr E& operator&=(E& a, E b) {
  return a = a & b;
}
// True when every bit of `bits` is in `set`.
template <FlagEnum E>
constexpr bool contains(E set, E bits) {
  return (std::to_underlying(set) & std::to_underlying(bits)) == std::to_underlying(bits);
}
template <FlagEnum E>
constexpr bool any(E set) {
  return std::to_underlying(set) != 0;
}

inline constexpr std::uint64_t whole_size = ~std::uint64_t{0};
inline constexpr std::uint32_t all_remaining = ~std::uint32_t{0};

// ---- Instance and adapters -------------------------------------------------------------------

// Back-end bits of an instance. Only dx12 and gl can offer adapters; the others are accepted and
// offer nothing.
enum class Backends : std::uint32_t {
  none = 0,
  noop = 1,
  vulkan = 2,
  metal = 4,
  dx12 = 8,
  gl = 16,
  browser_webgpu = 32,
  primary = vulkan | metal | dx12 | browser_webgpu,
  all = noop | vulkan | metal | dx12 | gl | browser_webgpu,
};
template <>
struct EnableFlags<Backends> : std::true_type {};

enum class BackendType : std::uint32_t { noop = 0, vulkan = 1, metal = 2, dx12 = 3, gl = 4, browser_webgpu = 5 };

// The bit of one back end in a Backends set.
[[nodiscard]] constexpr Backends backend_bit(BackendType type) {
  return static_cast<Backends>(std::uint32_t{1} << std::to_underlying(type));
}

enum class InstanceFlags : std::uint32_t {
  none = 0,
  debug = 1,
  validation = 2,
  discard_labels = 4,
  allow_noncompliant_adapters = 8,
  gpu_based_validation = 16,
  indirect_call_validation = 32,
};
template <>
struct EnableFlags<InstanceFlags> : std::true_type {};

enum class GlMinorVersion : std::uint32_t { automatic = 0, version_0 = 1, version_1 = 2, version_2 = 3 };
enum class Dx12Compiler : std::uint32_t { fxc = 0, dynamic_dxc = 1, static_dxc = 2 };
enum class Dx12Presentation : std::uint32_t { window_handle = 0, composition_visual = 1 };
enum class Dx12LatencyWaitable : std::uint32_t { wait = 0, none = 1, dont_wait = 2 };

// Options that only one back end reads. The GL back end always makes a 3.3 core context; its
// minor-version choice is kept for the record.
struct BackendOptions {
  GlMinorVersion gl_minor_version = GlMinorVersion::automatic;
  Dx12Compiler dx12_shader_compiler = Dx12Compiler::fxc;
  Dx12Presentation dx12_presentation = Dx12Presentation::window_handle;
  Dx12LatencyWaitable dx12_latency_waitable = Dx12LatencyWaitable::wait;
  bool noop_backend = false;
};

struct InstanceDescriptor {
  Backends backends = Backends::primary | Backends::gl;
  InstanceFlags flags = InstanceFlags::indirect_call_validation;
  BackendOptions backend_options;
};

enum class DeviceType : std::uint32_t { other = 0, integrated_gpu = 1, discrete_gpu = 2, virtual_gpu = 3, cpu = 4 };
enum class PowerPreference : std::uint32_t { none = 0, low_power = 1, high_performance = 2 };

struct AdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  DeviceType device_type = DeviceType::other;
  std::string driver;
  std::string driver_info;
  BackendType backend = BackendType::noop;
};

// Optional device features. The layer offers none, so the set is always empty; a device request
// naming any bit fails.
enum class Features : std::uint64_t { none = 0 };
template <>
struct EnableFlags<Features> : std::true_type {};

// WebGPU's limits with snake_case names, plus the few that the layer's users name beyond it.
// A "max" limit is met by a value at most the adapter's; a "min" alignment by a value at least the
// adapter's and a power of two.
struct Limits {
  std::uint32_t max_texture_dimension_1d = 8192;
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint32_t max_texture_dimension_3d = 2048;
  std::uint32_t max_texture_array_layers = 256;
  std::uint32_t max_bind_groups = 4;
  std::uint32_t max_bindings_per_bind_group = 1000;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
  std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 4;
  std::uint32_t max_sampled_textures_per_shader_stage = 16;
  std::uint32_t max_samplers_per_shader_stage = 16;
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_storage_textures_per_shader_stage = 4;
  std::uint32_t max_uniform_buffers_per_shader_stage = 12;
  std::uint64_t max_uniform_buffer_binding_size = 65536;
  std::uint64_t max_storage_buffer_binding_size = 134217728;
  std::uint32_t min_uniform_buffer_offset_alignment = 256;
  std::uint32_t min_storage_buffer_offset_alignment = 256;
  std::uint32_t max_vertex_buffers = 8;
  std::uint64_t max_buffer_size = 268435456;
  std::uint32_t max_vertex_attributes = 16;
  std::uint32_t max_vertex_buffer_array_stride = 2048;
  std::uint32_t max_inter_stage_shader_components = 60;
  std::uint32_t max_color_attachments = 8;
  std::uint32_t max_color_attachment_bytes_per_sample = 32;
  std::uint32_t max_compute_workgroup_storage_size = 16384;
  std::uint32_t max_compute_invocations_per_workgroup = 256;
  std::uint32_t max_compute_workgroup_size_x = 256;
  std::uint32_t max_compute_workgroup_size_y = 256;
  std::uint32_t max_compute_workgroup_size_z = 64;
  std::uint32_t max_compute_workgroups_per_dimension = 65535;
  std::uint32_t max_non_sampler_bindings = 1000000;
  std::uint32_t max_binding_array_elements_per_shader_stage = 0;
  std::uint32_t max_binding_array_sampler_elements_per_shader_stage = 0;
  std::uint32_t min_subgroup_size = 0;
  std::uint32_t max_subgroup_size = 0;
  std::uint32_t max_push_constant_size = 0;
  std::uint32_t max_blas_primitive_count = 0;
  std::uint32_t max_blas_geometry_count = 0;
  std::uint32_t max_tlas_instance_count = 0;
  std::uint32_t max_acceleration_structures_per_shader_stage = 0;

  bool operator==(const Limits&) const = default;
};

// The layer's default limits (what a device gets when it asks for nothing), and the smaller set
// that WebGL2-class hardware can offer (the GL back end's base).
[[nodiscard]] Limits default_limits();
[[nodiscard]] Limits downlevel_webgl2_limits();

// Why `requested` cannot be had from an adapter with `available`: the first limit that fails, as
// "max_texture_dimension_2d: 16384 asked, 8192 available"; none when every limit is met.
[[nodiscard]] std::optional<std::string> limits_shortfall(const Limits& requested, const Limits& available);

enum class MemoryHints : std::uint32_t { performance = 0, memory_usage = 1 };

struct DeviceDescriptor {
  std::string label;
  Features required_features = Features::none;
  Limits required_limits = default_limits();
  MemoryHints memory_hints = MemoryHints::performance;
};

// ---- Buffers ---------------------------------------------------------------------------------

enum class BufferUsage : std::uint32_t {
  none = 0,
  map_read = 1,
  map_write = 2,
  copy_src = 4,
  copy_dst = 8,
  index = 16,
  vertex = 32,
  uniform = 64,
  storage = 128,
  indirect = 256,
  query_resolve = 512,
};
template <>
struct EnableFlags<BufferUsage> : std::true_type {};

struct BufferDescriptor {
  std::string label;
  std::uint64_t size = 0;
  BufferUsage usage = BufferUsage::none;
  bool mapped_at_creation = false;
};

enum class MapMode : std::uint32_t { read = 1, write = 2 };
enum class BufferMapState : std::uint32_t { unmapped = 0, pending = 1, mapped = 2 };
// success: the range is mapped; aborted: the buffer was unmapped or destroyed first.
enum class MapAsyncStatus : std::uint32_t { success = 0, aborted = 1, error = 2 };

enum class IndexFormat : std::uint32_t { undefined = 0, uint16 = 1, uint32 = 2 };

// ---- Textures, views and samplers ------------------------------------------------------------

enum class TextureFormat : std::uint32_t {
  undefined = 0,
  rgba8_unorm,
  rgba8_unorm_srgb,
  bgra8_unorm,
  bgra8_unorm_srgb,
  rgba16_float,
  stencil8,
  depth16_unorm,
  depth24_plus,
  depth24_plus_stencil8,
  depth32_float,
  depth32_float_stencil8,
};

// Facts about one format that both the front end and the back ends need.
struct FormatInfo {
  std::uint32_t block_bytes = 0;  // bytes per texel; 0 for depth/stencil formats (not copyable here)
  bool has_depth = false;
  bool has_stencil = false;
  bool srgb = false;
  bool filterable = false;
};
[[nodiscard]] FormatInfo format_info(TextureFormat format);
[[nodiscard]] const char* format_name(TextureFormat format);

enum class TextureUsage : std::uint32_t {
  none = 0,
  copy_src = 1,
  copy_dst = 2,
  texture_binding = 4,
  storage_binding = 8,
  render_attachment = 16,
};
template <>
struct EnableFlags<TextureUsage> : std::true_type {};

enum class TextureDimension : std::uint32_t { d1 = 0, d2 = 1, d3 = 2 };
enum class TextureViewDimension : std::uint32_t { undefined = 0, d1, d2, d2_array, cube, cube_array, d3 };
enum class TextureAspect : std::uint32_t { all = 0, stencil_only = 1, depth_only = 2 };

struct Extent3D {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
  bool operator==(const Extent3D&) const = default;
};
struct Origin3D {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  bool operator==(const Origin3D&) const = default;
};

struct TextureDescriptor {
  std::string label;
  Extent3D size;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::d2;
  TextureFormat format = TextureFormat::undefined;
  TextureUsage usage = TextureUsage::none;
  std::vector<TextureFormat> view_formats;
};

// undefined format and dimension take the texture's; counts of all_remaining take the rest.
struct TextureViewDescriptor {
  std::string label;
  TextureFormat format = TextureFormat::undefined;
  TextureViewDimension dimension = TextureViewDimension::undefined;
  TextureAspect aspect = TextureAspect::all;
  std::uint32_t base_mip_level = 0;
  std::uint32_t mip_level_count = all_remaining;
  std::uint32_t base_array_layer = 0;
  std::uint32_t array_layer_count = all_remaining;
};

enum class FilterMode : std::uint32_t { nearest = 0, linear = 1 };
enum class MipmapFilterMode : std::uint32_t { nearest = 0, linear = 1 };
enum class AddressMode : std::uint32_t { clamp_to_edge = 0, repeat = 1, mirror_repeat = 2 };
enum class CompareFunction : std::uint32_t {
  undefined = 0,
  never,
  less,
  equal,
  less_equal,
  greater,
  not_equal,
  greater_equal,
  always,
};

// compare undefined: an ordinary (filtering or non-filtering) sampler.
struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::clamp_to_edge;
  AddressMode address_mode_v = AddressMode::clamp_to_edge;
  AddressMode address_mode_w = AddressMode::clamp_to_edge;
  FilterMode mag_filter = FilterMode::nearest;
  FilterMode min_filter = FilterMode::nearest;
  MipmapFilterMode mipmap_filter = MipmapFilterMode::nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  CompareFunction compare = CompareFunction::undefined;
  std::uint16_t max_anisotropy = 1;
};

// ---- Surfaces --------------------------------------------------------------------------------

enum class PresentMode : std::uint32_t {
  auto_vsync = 0,     // fifo_relaxed when offered, else fifo
  auto_no_vsync = 1,  // immediate, else mailbox, else fifo
  fifo = 2,
  fifo_relaxed = 3,
  immediate = 4,
  mailbox = 5,
};
enum class CompositeAlphaMode : std::uint32_t { automatic = 0, opaque = 1, premultiplied = 2, postmultiplied = 3, inherit = 4 };

// What a surface offers an adapter, each list in a fixed order. Empty lists: the adapter cannot
// present to the surface.
struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
  TextureUsage usages = TextureUsage::none;
};

struct SurfaceConfiguration {
  TextureUsage usage = TextureUsage::render_attachment;
  TextureFormat format = TextureFormat::undefined;
  std::vector<TextureFormat> view_formats;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PresentMode present_mode = PresentMode::auto_vsync;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::automatic;
  std::uint32_t desired_maximum_frame_latency = 2;
};

enum class SurfaceTextureStatus : std::uint32_t { success = 0, suboptimal = 1, timeout = 2, outdated = 3, lost = 4, other = 5 };

// ---- Bindings --------------------------------------------------------------------------------

enum class ShaderStage : std::uint32_t { none = 0, vertex = 1, fragment = 2, compute = 4 };
template <>
struct EnableFlags<ShaderStage> : std::true_type {};

enum class BufferBindingType : std::uint32_t { uniform = 0, storage = 1, read_only_storage = 2 };
struct BufferBindingLayout {
  BufferBindingType type = BufferBindingType::uniform;
  bool has_dynamic_offset = false;
  std::uint64_t min_binding_size = 0;
  bool operator==(const BufferBindingLayout&) const = default;
};
enum class SamplerBindingType : std::uint32_t { filtering = 0, non_filtering = 1, comparison = 2 };
struct SamplerBindingLayout {
  SamplerBindingType type = SamplerBindingType::filtering;
  bool operator==(const SamplerBindingLayout&) const = default;
};
enum class TextureSampleType : std::uint32_t { float_filterable = 0, unfilterable_float = 1, depth = 2, sint = 3, uint = 4 };
struct TextureBindingLayout {
  TextureSampleType sample_type = TextureSampleType::float_filterable;
  TextureViewDimension view_dimension = TextureViewDimension::d2;
  bool multisampled = false;
  bool operator==(const TextureBindingLayout&) const = default;
};

// ---- Pipelines -------------------------------------------------------------------------------

enum class VertexFormat : std::uint32_t {
  float32 = 0,
  float32x2,
  float32x3,
  float32x4,
  uint32,
  uint32x2,
  uint32x3,
  uint32x4,
  sint32,
  sint32x2,
  sint32x3,
  sint32x4,
  unorm8x4,
};
[[nodiscard]] std::uint32_t vertex_format_bytes(VertexFormat format);

enum class VertexStepMode : std::uint32_t { vertex = 0, instance = 1 };

struct VertexAttribute {
  VertexFormat format = VertexFormat::float32;
  std::uint64_t offset = 0;
  std::uint32_t shader_location = 0;
};
struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::vertex;
  std::vector<VertexAttribute> attributes;
};

enum class PrimitiveTopology : std::uint32_t { point_list = 0, line_list, line_strip, triangle_list, triangle_strip };
enum class FrontFace : std::uint32_t { ccw = 0, cw = 1 };
enum class CullMode : std::uint32_t { none = 0, front = 1, back = 2 };

struct PrimitiveState {
  PrimitiveTopology topology = PrimitiveTopology::triangle_list;
  IndexFormat strip_index_format = IndexFormat::undefined;
  FrontFace front_face = FrontFace::ccw;
  CullMode cull_mode = CullMode::none;
  bool unclipped_depth = false;
};

enum class StencilOperation : std::uint32_t {
  keep = 0,
  zero,
  replace,
  invert,
  increment_clamp,
  decrement_clamp,
  increment_wrap,
  decrement_wrap,
};
struct StencilFaceState {
  CompareFunction compare = CompareFunction::always;
  StencilOperation fail_op = StencilOperation::keep;
  StencilOperation depth_fail_op = StencilOperation::keep;
  StencilOperation pass_op = StencilOperation::keep;
};
struct DepthStencilState {
  TextureFormat format = TextureFormat::undefined;
  bool depth_write_enabled = false;
  CompareFunction depth_compare = CompareFunction::always;
  StencilFaceState stencil_front;
  StencilFaceState stencil_back;
  std::uint32_t stencil_read_mask = 0xFFFFFFFF;
  std::uint32_t stencil_write_mask = 0xFFFFFFFF;
  std::int32_t depth_bias = 0;
  float depth_bias_slope_scale = 0.0f;
  float depth_bias_clamp = 0.0f;
};

struct MultisampleState {
  std::uint32_t count = 1;
  std::uint32_t mask = 0xFFFFFFFF;
  bool alpha_to_coverage_enabled = false;
};

enum class BlendFactor : std::uint32_t {
  zero = 0,
  one,
  src,
  one_minus_src,
  src_alpha,
  one_minus_src_alpha,
  dst,
  one_minus_dst,
  dst_alpha,
  one_minus_dst_alpha,
  src_alpha_saturated,
  constant,
  one_minus_constant,
};
enum class BlendOperation : std::uint32_t { add = 0, subtract, reverse_subtract, min, max };
struct BlendComponent {
  BlendOperation operation = BlendOperation::add;
  BlendFactor src_factor = BlendFactor::one;
  BlendFactor dst_factor = BlendFactor::zero;
  bool operator==(const BlendComponent&) const = default;
};
struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  bool operator==(const BlendState&) const = default;
};
enum class ColorWriteMask : std::uint32_t { none = 0, red = 1, green = 2, blue = 4, alpha = 8, all = 15 };
template <>
struct EnableFlags<ColorWriteMask> : std::true_type {};

struct ColorTargetState {
  TextureFormat format = TextureFormat::undefined;
  std::optional<BlendState> blend;  // none: no blending
  ColorWriteMask write_mask = ColorWriteMask::all;
};

// ---- Render passes ---------------------------------------------------------------------------

enum class LoadOp : std::uint32_t { clear = 0, load = 1 };
enum class StoreOp : std::uint32_t { store = 0, discard = 1 };

struct Color {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 0.0;
};

struct TexelCopyBufferLayout {
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;    // a multiple of 256 in copies between buffers and textures
  std::uint32_t rows_per_image = 0;   // 0: the copy's height
};

inline constexpr std::uint32_t copy_bytes_per_row_alignment = 256;

// Bytes of one row of `width` texels of `block_bytes` each, rounded up to a multiple of 256: the
// row pitch that copy_texture_to_buffer needs.
[[nodiscard]] constexpr std::uint32_t padded_bytes_per_row(std::uint32_t width, std::uint32_t block_bytes) {
  const std::uint32_t unpadded = width * block_bytes;
  return (unpadded + copy_bytes_per_row_alignment - 1) / copy_bytes_per_row_alignment * copy_bytes_per_row_alignment;
}

enum class PollType : std::uint32_t { poll = 0, wait = 1 };

}  // namespace gpu
