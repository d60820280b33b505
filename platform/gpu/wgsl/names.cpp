/*
 * Chooses the output names for the declarations and struct members of a parsed module.
 * Constructing Names does all the work in two passes: module-level names first, then the
 * parameters and locals of one function after another, which are tested against the module-level
 * set and so need it complete. The results sit in maps keyed by the address of the tree node, so
 * the module has to stay alive and in place while names are looked up. After construction, of()
 * and member() just read those maps. Both passes ask is_safe_output_name() whether a WGSL name can
 * be kept.
 */
#include "platform/gpu/wgsl/names.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <array>

namespace gpu::wgsl {
namespace {

// GLSL 330 keywords, reserved words, types and built-in functions; HLSL 5.0 keywords, types and
// intrinsics. One list for both languages keeps a name the same in either output.
constexpr std::string_view target_words[] = {
    // GLSL keywords and reserved words
    "attribute", "const", "uniform", "varying", "layout", "centroid", "flat", "smooth",
    "noperspective", "break", "continue", "do", "for", "while", "switch", "case", "default", "if",
    "else", "in", "out", "inout", "float", "int", "void", "bool", "true", "false", "invariant",
    "discard", "return", "mat2", "mat3", "mat4", "mat2x2", "mat2x3", "mat2x4", "mat3x2",
    "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "vec2", "vec3", "vec4", "ivec2", "ivec3",
    "ivec4", "bvec2", "bvec3", "bvec4", "uint", "uvec2", "uvec3", "uvec4", "lowp", "mediump",
    "highp", "precision", "sampler1D", "sampler2D", "sampler3D", "samplerCube", "sampler1DShadow",
    "sampler2DShadow", "samplerCubeShadow", "sampler1DArray", "sampler2DArray",
    "sampler1DArrayShadow", "sampler2DArrayShadow", "isampler1D", "isampler2D", "isampler3D",
    "isamplerCube", "isampler1DArray", "isampler2DArray", "usampler1D", "usampler2D",
    "usampler3D", "usamplerCube", "usampler1DArray", "usampler2DArray", "sampler2DRect",
    "sampler2DRectShadow", "isampler2DRect", "usampler2DRect", "samplerBuffer", "isamplerBuffer",
    "usamplerBuffer", "sampler2DMS", "isampler2DMS", "usampler2DMS", "sampler2DMSArray",
    "isampler2DMSArray", "usampler2DMSArray", "struct", "common", "partition", "active", "asm",
    "class", "union", "enum", "typedef", "template", "this", "packed", "goto", "inline",
    "noinline", "volatile", "public", "static", "extern", "external", "interface", "long",
    "short", "double", "half", "fixed", "unsigned", "superp", "input", "output", "hvec2",
    "hvec3", "hvec4", "dvec2", "dvec3", "dvec4", "fvec2", "fvec3", "fvec4", "sampler3DRect",
    "filter", "image1D", "image2D", "image3D", "imageCube", "sizeof", "cast", "namespace",
    "using", "row_major", "patch", "sample", "subroutine", "main",
    // GLSL built-in functions
    "radians", "degrees", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh",
    "asinh", "acosh", "atanh", "pow", "exp", "log", "exp2", "log2", "sqrt", "inversesqrt", "abs",
    "sign", "floor", "trunc", "round", "roundEven", "ceil", "fract", "mod", "modf", "min", "max",
    "clamp", "mix", "step", "smoothstep", "isnan", "isinf", "floatBitsToInt", "floatBitsToUint",
    "intBitsToFloat", "uintBitsToFloat", "length", "distance", "dot", "cross", "normalize",
    "faceforward", "reflect", "refract", "matrixCompMult", "outerProduct", "transpose",
    "determinant", "inverse", "lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual",
    "equal", "notEqual", "any", "all", "not", "textureSize", "texture", "textureProj",
    "textureLod", "textureOffset", "texelFetch", "texelFetchOffset", "textureProjOffset",
    "textureLodOffset", "textureProjLod", "textureProjLodOffset", "textureGrad",
    "textureGradOffset", "textureProjGrad", "textureProjGradOffset", "texture1D", "texture2D",
    "texture3D", "textureCube", "shadow1D", "shadow2D", "dFdx", "dFdy", "fwidth", "noise1",
    "noise2", "noise3", "noise4", "EmitVertex", "EndPrimitive",
    // HLSL keywords and types
    "AppendStructuredBuffer", "BlendState", "Buffer", "ByteAddressBuffer", "cbuffer",
    "column_major", "compile", "CompileShader", "ComputeShader", "ConsumeStructuredBuffer",
    "DepthStencilState", "DepthStencilView", "DomainShader", "dword", "export", "fxgroup",
    "GeometryShader", "groupshared", "Hullshader", "HullShader", "InputPatch", "line", "lineadj",
    "linear", "LineStream", "matrix", "min16float", "min10float", "min16int", "min12int",
    "min16uint", "nointerpolation", "NULL", "OutputPatch", "packoffset", "pass",
    "pixelfragment", "PixelShader", "point", "PointStream", "precise", "RasterizerState",
    "RenderTargetView", "register", "RWBuffer", "RWByteAddressBuffer", "RWStructuredBuffer",
    "RWTexture1D", "RWTexture1DArray", "RWTexture2D", "RWTexture2DArray", "RWTexture3D",
    "sampler", "SamplerState", "SamplerComparisonState", "shared", "snorm", "stateblock",
    "stateblock_state", "string", "StructuredBuffer", "tbuffer", "technique", "technique10",
    "technique11", "Texture1D", "Texture1DArray", "Texture2D", "Texture2DArray", "Texture2DMS",
    "Texture2DMSArray", "Texture3D", "TextureCube", "TextureCubeArray", "triangle",
    "triangleadj", "TriangleStream", "unorm", "vector", "vertexfragment", "VertexShader",
    "float1", "float2", "float3", "float4", "int1", "int2", "int3", "int4", "uint1", "uint2",
    "uint3", "uint4", "bool1", "bool2", "bool3", "bool4", "half1", "half2", "half3", "half4",
    "SV_Position", "SV_Target",
    // HLSL intrinsics
    "abort", "AllMemoryBarrier", "asdouble", "asfloat", "asint", "asuint", "atan2", "clip",
    "countbits", "ddx", "ddy", "dst", "f16tof32", "f32tof16", "firstbithigh", "firstbitlow",
    "fma", "fmod", "frac", "frexp", "isfinite", "ldexp", "lerp", "lit", "log10", "mad", "msad4",
    "mul", "noise", "rcp", "reversebits", "rsqrt", "saturate", "sincos", "tex1D", "tex2D",
    "tex3D", "texCUBE", "errorf", "printf",
};

}  // namespace

// The word lookup is exact and case-sensitive: `filter` is refused, `filter2` passes. The empty
// name is tested first because name[0] must not be read on an empty view.
bool is_safe_output_name(std::string_view name) {
  if (name.empty() || name[0] == '_') return false;
  // GLSL reserves two underscores in a row anywhere in an identifier, so `a__b` is refused too.
  if (name.find("__") != std::string_view::npos) return false;
  if (name.starts_with("gl_")) return false;
  return std::ranges::find(target_words, name) == std::end(target_words);
}

Names::Names(const Module& module) {
  // Structs, globals and functions share one counter because they share one scope in the output.
  // With struct `A`, global `mix` and function `main`, the results are `A`, `_n0` and `_n1`.
  std::uint32_t counter = 0;
  auto name_module = [&](const void* declaration, const std::string& name) {
    // Records the WGSL spelling, even when a generated name replaces it, since that is what
    // name_local() compares with.
    m_module_names.insert(name);
    m_names[declaration] = is_safe_output_name(name) ? name : "_n" + std::to_string(counter++);
  };
  for (const auto& declaration : module.structs) {
    name_module(declaration.get(), declaration->name);
    std::vector<std::string> members;
    // Members are numbered by position, not by a counter: `pos, filter, uv` becomes `pos, _m1,
    // uv`. Two structs may both have an `_m1`, since member names are scoped to their struct.
    for (std::size_t i = 0; i < declaration->members.size(); ++i) {
      const std::string& name = declaration->members[i].name;
      members.push_back(is_safe_output_name(name) ? name : "_m" + std::to_string(i));
    }
    m_members[declaration.get()] = std::move(members);
  }
  for (const auto& declaration : module.globals) name_module(declaration.get(), declaration->name);
  for (const auto& declaration : module.functions) name_module(declaration.get(), declaration->name);
  // Has to follow the three loops above: a local in the first function must also avoid the name of
  // the function declared last.
  for (const auto& declaration : module.functions) name_locals(*declaration);
}

// The key is the node's address, so a copy of a declaration, or a node added after construction,
// is not found and ends in base::fatal. The returned reference lasts as long as this object,
// because nothing is inserted after construction.
const std::string& Names::of(const void* declaration) const {
  auto found = m_names.find(declaration);
  if (found == m_names.end()) base::fatal("wgsl: a declaration without an output name");
  return found->second;
}

// `index` is the position in the struct's member list. Both at() calls throw std::out_of_range,
// for a struct that was not in the module or for an index past its last member.
const std::string& Names::member(const StructDecl& declaration, std::size_t index) const {
  return m_members.at(&declaration).at(index);
}

// The set and the counter start afresh for each function, so two functions may both use `x` and
// `_l0`. Parameters go first, so when a local repeats a parameter's name it is the local that
// changes.
void Names::name_locals(const FunctionDecl& function) {
  std::unordered_set<std::string> used;
  std::uint32_t counter = 0;
  for (const auto& parameter : function.parameters) name_local(*parameter, used, counter);
  name_block(function.body, used, counter);
}

void Names::name_local(const VariableDecl& declaration, std::unordered_set<std::string>& used,
                       std::uint32_t& counter) {
  const std::string& name = declaration.name;
  // The insertion comes last so that just the names actually kept enter `used`; it reports false
  // for a repeat. The set spans the whole function, not one block: with an `x` in each of two
  // sibling blocks, the first stays `x` and the second becomes `_l0`.
  if (is_safe_output_name(name) && !m_module_names.contains(name) && used.insert(name).second) {
    m_names[&declaration] = name;
  } else {
    m_names[&declaration] = "_l" + std::to_string(counter++);
  }
}

// Visits statements in source order, descending into the kinds that can hold declarations. A new
// statement kind with a body needs a branch here, or of() will fail for the locals inside it.
void Names::name_block(const Block& block, std::unordered_set<std::string>& used, std::uint32_t& counter) {
  for (const auto& statement : block.statements) {
    if (const auto* declaration = std::get_if<DeclarationStatement>(&statement->node)) {
      name_local(*declaration->declaration, used, counter);
    } else if (const auto* inner = std::get_if<Block>(&statement->node)) {
      name_block(*inner, used, counter);
    } else if (const auto* branch = std::get_if<IfStatement>(&statement->node)) {
      name_block(branch->then_block, used, counter);
      // Follows an else-if chain in a loop instead of recursing. For `if a {} else if b {} else
      // {}`, `next` goes from the inner IfStatement to the final Block and then to null. The
      // parser stores just these two kinds as an else branch; std::get would throw on another.
      const Statement* next = branch->else_branch.get();
      while (next) {
        if (const auto* else_block = std::get_if<Block>(&next->node)) {
          name_block(*else_block, used, counter);
          next = nullptr;
        } else {
          const auto& else_if = std::get<IfStatement>(next->node);
          name_block(else_if.then_block, used, counter);
          next = else_if.else_branch.get();
        }
      }
    }
  }
}

}  // namespace gpu::wgsl
