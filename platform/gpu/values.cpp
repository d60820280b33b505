// The layer's constant tables: limits, texture formats, vertex formats.
#include "platform/gpu/types.hpp"

#include <bit>
#include <string>

namespace gpu {

// Answers questions about adapter limits, texture formats and vertex formats from fixed data, with
// no device call and no shared state. Two functions build Limits values: this one hands back the
// struct's own defaults, and the WebGL2 one lowers some of them. limits_shortfall walks a table of
// member pointers to compare a request with what is available, and stops at the first limit that
// does not fit. The format functions are plain switches that fall back to a neutral answer for a
// value without a case.
Limits default_limits() { return Limits{}; }

// Starts from the Limits defaults and overwrites only what is named here, so a field not
// mentioned, such as the two offset alignments, keeps its default value.
Limits downlevel_webgl2_limits() {
  Limits limits;
  limits.max_texture_dimension_1d = 2048;
  limits.max_texture_dimension_2d = 2048;
  limits.max_texture_dimension_3d = 256;
  // WebGL2 has no storage buffers, so their limits drop to zero. As a request, zero fits any
  // adapter; as the available side, asking for even one makes limits_shortfall report it.
  limits.max_dynamic_storage_buffers_per_pipeline_layout = 0;
  limits.max_storage_buffers_per_shader_stage = 0;
  limits.max_storage_textures_per_shader_stage = 0;
  limits.max_uniform_buffers_per_shader_stage = 11;
  limits.max_uniform_buffer_binding_size = 16384;
  limits.max_storage_buffer_binding_size = 0;
  limits.max_vertex_buffer_array_stride = 255;
  limits.max_inter_stage_shader_components = 31;
  limits.max_color_attachments = 4;
  // WebGL2 has no compute stage either, so the workgroup limits go to zero together.
  limits.max_compute_workgroup_storage_size = 0;
  limits.max_compute_invocations_per_workgroup = 0;
  limits.max_compute_workgroup_size_x = 0;
  limits.max_compute_workgroup_size_y = 0;
  limits.max_compute_workgroup_size_z = 0;
  limits.max_compute_workgroups_per_dimension = 0;
  return limits;
}

namespace {

// One row of the comparison table. A row sets exactly one of the two member pointers, narrow for a
// 32-bit field or wide for a 64-bit one.
struct LimitField {
  const char* name;
  bool alignment;  // a "min" limit: the request must be at least the adapter's, a power of two
  std::uint32_t Limits::*narrow = nullptr;
  std::uint64_t Limits::*wide = nullptr;
  // Widens both kinds to 64 bits so the caller needs a single comparison. A row with neither
  // pointer set would dereference a null member pointer here.
  [[nodiscard]] std::uint64_t get(const Limits& limits) const { return narrow ? limits.*narrow : limits.*wide; }
};

// Row order decides which shortfall is reported when several limits do not fit. A limit added to
// Limits is compared only once it has a row here, and a 64-bit field must pass nullptr for narrow
// first.
constexpr LimitField limit_fields[] = {
    {"max_texture_dimension_1d", false, &Limits::max_texture_dimension_1d},
    {"max_texture_dimension_2d", false, &Limits::max_texture_dimension_2d},
    {"max_texture_dimension_3d", false, &Limits::max_texture_dimension_3d},
    {"max_texture_array_layers", false, &Limits::max_texture_array_layers},
    {"max_bind_groups", false, &Limits::max_bind_groups},
    {"max_bindings_per_bind_group", false, &Limits::max_bindings_per_bind_group},
    {"max_dynamic_uniform_buffers_per_pipeline_layout", false, &Limits::max_dynamic_uniform_buffers_per_pipeline_layout},
    {"max_dynamic_storage_buffers_per_pipeline_layout", false, &Limits::max_dynamic_storage_buffers_per_pipeline_layout},
    {"max_sampled_textures_per_shader_stage", false, &Limits::max_sampled_textures_per_shader_stage},
    {"max_samplers_per_shader_stage", false, &Limits::max_samplers_per_shader_stage},
    {"max_storage_buffers_per_shader_stage", false, &Limits::max_storage_buffers_per_shader_stage},
    {"max_storage_textures_per_shader_stage", false, &Limits::max_storage_textures_per_shader_stage},
    {"max_uniform_buffers_per_shader_stage", false, &Limits::max_uniform_buffers_per_shader_stage},
    {"max_uniform_buffer_binding_size", false, nullptr, &Limits::max_uniform_buffer_binding_size},
    {"max_storage_buffer_binding_size", false, nullptr, &Limits::max_storage_buffer_binding_size},
    {"min_uniform_buffer_offset_alignment", true, &Limits::min_uniform_buffer_offset_alignment},
    {"min_storage_buffer_offset_alignment", true, &Limits::min_storage_buffer_offset_alignment},
    {"max_vertex_buffers", false, &Limits::max_vertex_buffers},
    {"max_buffer_size", false, nullptr, &Limits::max_buffer_size},
    {"max_vertex_attributes", false, &Limits::max_vertex_attributes},
    {"max_vertex_buffer_array_stride", false, &Limits::max_vertex_buffer_array_stride},
    {"max_inter_stage_shader_components", false, &Limits::max_inter_stage_shader_components},
    {"max_color_attachments", false, &Limits::max_color_attachments},
    {"max_color_attachment_bytes_per_sample", false, &Limits::max_color_attachment_bytes_per_sample},
    {"max_compute_workgroup_storage_size", false, &Limits::max_compute_workgroup_storage_size},
    {"max_compute_invocations_per_workgroup", false, &Limits::max_compute_invocations_per_workgroup},
    {"max_compute_workgroup_size_x", false, &Limits::max_compute_workgroup_size_x},
    {"max_compute_workgroup_size_y", false, &Limits::max_compute_workgroup_size_y},
    {"max_compute_workgroup_size_z", false, &Limits::max_compute_workgroup_size_z},
    {"max_compute_workgroups_per_dimension", false, &Limits::max_compute_workgroups_per_dimension},
    {"max_non_sampler_bindings", false, &Limits::max_non_sampler_bindings},
    {"max_binding_array_elements_per_shader_stage", false, &Limits::max_binding_array_elements_per_shader_stage},
    {"max_binding_array_sampler_elements_per_shader_stage", false, &Limits::max_binding_array_sampler_elements_per_shader_stage},
    {"max_push_constant_size", false, &Limits::max_push_constant_size},
    {"max_blas_primitive_count", false, &Limits::max_blas_primitive_count},
    {"max_blas_geometry_count", false, &Limits::max_blas_geometry_count},
    {"max_tlas_instance_count", false, &Limits::max_tlas_instance_count},
    {"max_acceleration_structures_per_shader_stage", false, &Limits::max_acceleration_structures_per_shader_stage},
};

}  // namespace

// Returns nullopt when the whole table fits, otherwise a message about the first row that does
// not. Equal values fit. Asking for 8 max_bind_groups where 4 are offered gives "max_bind_groups:
// 8 asked, 4 available".
std::optional<std::string> limits_shortfall(const Limits& requested, const Limits& available) {
  for (const auto& field : limit_fields) {
    const auto asked = field.get(requested);
    const auto offered = field.get(available);
    if (field.alignment) {
      // Zero has no bit set, so a zero alignment is refused here too.
      if (!std::has_single_bit(asked))
        return std::string(field.name) + ": " + std::to_string(asked) + " asked, which is not a power of two";
      // Alignments compare the other way round: a larger one is the weaker demand. With 256
      // offered, asking for 64 fails, while 256 and 512 pass.
      if (asked < offered)
        return std::string(field.name) + ": " + std::to_string(asked) + " asked, " + std::to_string(offered) + " at least";
    } else if (asked > offered) {
      return std::string(field.name) + ": " + std::to_string(asked) + " asked, " + std::to_string(offered) + " available";
    }
  }
  // Subgroup sizes are the adapter's to report, not a caller's to ask for.
  return std::nullopt;
}

// Fields left out of an initializer keep the FormatInfo defaults, so only the colour formats set
// block_bytes and filterable.
FormatInfo format_info(TextureFormat format) {
  switch (format) {
  case TextureFormat::rgba8_unorm:
  case TextureFormat::bgra8_unorm: return {.block_bytes = 4, .filterable = true};
  case TextureFormat::rgba8_unorm_srgb:
  case TextureFormat::bgra8_unorm_srgb: return {.block_bytes = 4, .srgb = true, .filterable = true};
  case TextureFormat::rgba16_float: return {.block_bytes = 8, .filterable = true};
  // Depth and stencil formats report which aspects they have and give no block size of their own.
  case TextureFormat::stencil8: return {.has_stencil = true};
  case TextureFormat::depth16_unorm:
  case TextureFormat::depth24_plus:
  case TextureFormat::depth32_float: return {.has_depth = true};
  case TextureFormat::depth24_plus_stencil8:
  case TextureFormat::depth32_float_stencil8: return {.has_depth = true, .has_stencil = true};
  case TextureFormat::undefined: break;
  }
  // The undefined format and a value outside the cases both end here with a default FormatInfo.
  return {};
}

// The names are string literals, so the pointer stays valid for the whole program and must not be
// freed.
const char* format_name(TextureFormat format) {
  switch (format) {
  case TextureFormat::undefined: return "undefined";
  case TextureFormat::rgba8_unorm: return "rgba8_unorm";
  case TextureFormat::rgba8_unorm_srgb: return "rgba8_unorm_srgb";
  case TextureFormat::bgra8_unorm: return "bgra8_unorm";
  case TextureFormat::bgra8_unorm_srgb: return "bgra8_unorm_srgb";
  case TextureFormat::rgba16_float: return "rgba16_float";
  case TextureFormat::stencil8: return "stencil8";
  case TextureFormat::depth16_unorm: return "depth16_unorm";
  case TextureFormat::depth24_plus: return "depth24_plus";
  case TextureFormat::depth24_plus_stencil8: return "depth24_plus_stencil8";
  case TextureFormat::depth32_float: return "depth32_float";
  case TextureFormat::depth32_float_stencil8: return "depth32_float_stencil8";
  }
  return "unknown";
}

// Size of one attribute in bytes: component count times component size. float32x3 is 3 * 4 = 12,
// and unorm8x4 packs four one-byte components into 4.
std::uint32_t vertex_format_bytes(VertexFormat format) {
  switch (format) {
  case VertexFormat::float32:
  case VertexFormat::uint32:
  case VertexFormat::sint32:
  case VertexFormat::unorm8x4: return 4;
  case VertexFormat::float32x2:
  case VertexFormat::uint32x2:
  case VertexFormat::sint32x2: return 8;
  case VertexFormat::float32x3:
  case VertexFormat::uint32x3:
  case VertexFormat::sint32x3: return 12;
  case VertexFormat::float32x4:
  case VertexFormat::uint32x4:
  case VertexFormat::sint32x4: return 16;
  }
  // Zero marks a value without a case, so a caller summing attribute sizes gets nothing from it.
  return 0;
}

}  // namespace gpu
