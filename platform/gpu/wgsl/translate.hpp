// The WGSL front end of the GPU layer: parses and checks the subset of WGSL the painter's shaders
// use and writes one entry point at a time as GLSL 330 core or HLSL for shader model 5.0.
// Anything outside the subset is refused with a line, a column and a plain message. The checked
// module is immutable and shared; translations are independent values owned by the caller.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gpu::wgsl {

enum class Language : std::uint32_t { glsl330, hlsl50 };
enum class Stage : std::uint32_t { vertex, fragment };
enum class ResourceKind : std::uint32_t { uniform_buffer, texture_2d_float, sampler };
enum class ScalarKind : std::uint32_t { f32, i32, u32 };

struct Diagnostic {
  std::uint32_t line = 0, column = 0;  // 1-based; column counts bytes
  std::string message;
  std::string text() const;            // "3:14: message"
};

struct Resource {
  std::uint32_t group = 0, binding = 0;
  ResourceKind kind{};
  std::string name;
  std::uint64_t min_binding_size = 0;  // uniform: struct size by WGSL rules; 0 otherwise
  bool used_by_vertex = false, used_by_fragment = false;
};

struct IoValue {
  std::uint32_t location = 0;
  ScalarKind scalar{};
  std::uint32_t components = 1;
};

struct EntryPoint {
  std::string name;
  Stage stage{};
  std::vector<IoValue> inputs;   // @location inputs, ascending; vertex: vertex attributes
  std::vector<IoValue> outputs;  // @location outputs, ascending; fragment: colour targets
};

struct Module;  // checked syntax tree, opaque

struct ModuleInfo {
  std::vector<Resource> resources;  // ascending (group, binding)
  std::vector<EntryPoint> entry_points;
};

// HLSL: the register of each resource. GLSL: the names the back end binds.
struct ResourceSlot {
  std::uint32_t group = 0, binding = 0;
  ResourceKind kind{};
  std::uint32_t hlsl_register = 0;
};
struct GlslUniformBlock {
  std::uint32_t group = 0, binding = 0;
  std::string block_name;
};
struct GlslSampler {
  std::uint32_t texture_group = 0, texture_binding = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> sampler;  // group, binding
  std::string uniform_name;                                        // a sampler2D uniform
};

struct Translation {
  std::string source;
  std::string entry_point;                       // "main" for GLSL
  std::vector<ResourceSlot> slots;               // HLSL only
  std::vector<GlslUniformBlock> uniform_blocks;  // GLSL only
  std::vector<GlslSampler> samplers;             // GLSL only
};

// Rules the back ends rely on:
// - HLSL: registers per kind (b, t, s) count 0, 1, 2, ... in ascending (group, binding) order over
//   every resource the module declares, so all entry points of a module share one mapping.
//   Vertex inputs and values between stages use TEXCOORD<location>, the position SV_Position,
//   fragment outputs SV_Target<location>, the vertex index SV_VertexID. Values between stages are
//   listed by ascending location with the position last, in both stages, so a fragment entry
//   that takes every location its vertex entry gives has the matching signature. Uniform blocks
//   are padded so that cbuffer packing equals WGSL's uniform layout. SV_VertexID does not count
//   the draw's first vertex (WGSL's vertex_index does): draws that read it start at vertex 0.
// - GLSL: "#version 330 core"; vertex inputs "layout(location = N) in", fragment outputs
//   "layout(location = N) out"; values between stages are named _io_locN ("flat" for integers);
//   uniform blocks are std140 blocks named in `uniform_blocks`; each (texture, sampler) pair used
//   is one sampler2D uniform named in `samplers` (no sampler for textureLoad and
//   textureDimensions: bind the texture there with a sampler that uses no mipmaps, or GL counts
//   a one-level texture as incomplete and texelFetch reads zeros). Flat values come from the provoking vertex, which WGSL makes the first:
//   the back end sets glProvokingVertex(GL_FIRST_VERTEX_CONVENTION). The vertex position is
//   written as gl_Position = vec4(p.x, -p.y, 2.0 * p.z - p.w, p.w), so GL renders y-down like
//   D3D12 and a fragment entry's position equals gl_FragCoord.

// Parses and checks a whole module; the first problem found is the diagnostic.
[[nodiscard]] std::expected<std::shared_ptr<const Module>, Diagnostic> parse(std::string_view wgsl);
[[nodiscard]] const ModuleInfo& info(const Module&);
// One entry point in one language. An entry point the module lacks gives a diagnostic at 0:0.
[[nodiscard]] std::expected<Translation, Diagnostic>
translate(const Module&, std::string_view entry_point, Language);

}  // namespace gpu::wgsl
