// The translator's contract with the GPU back ends: what a module declares and where each
// resource goes, the names and semantics of the output, and a diagnostic with line and column
// for everything outside the supported subset.
#include "platform/gpu/wgsl/painter_shaders.hpp"
#include "platform/gpu/wgsl/translate.hpp"
#include "platform/gpu/wgsl/test_shaders.hpp"

#include <gtest/gtest.h>

namespace gpu::wgsl {
namespace {

// Feeds WGSL text to the translator and compares what comes back with exact expectations. A source
// goes through `parse`, which gives a module or a diagnostic; `info` then lists the module's
// resources and entry points, and `translate` turns one entry point into GLSL or HLSL text
// together with the tables a back end needs for binding. The helpers record a failure and return
// null or an empty value instead of stopping, so tests assert on a module before they dereference
// it. No state is carried from one test to the next, as each parses its own modules.
std::shared_ptr<const Module> must_parse(std::string_view source) {
  auto module = parse(source);
  EXPECT_TRUE(module) << (module ? "" : module.error().text());
  return module ? *module : nullptr;
}

// On failure this returns a default Translation, so the caller goes on with empty source and empty
// tables. Checks for expected text then fail as well, and tests that index a table assert its size
// first.
Translation must_translate(const Module& module, std::string_view entry, Language language) {
  auto translation = translate(module, entry, language);
  EXPECT_TRUE(translation) << (translation ? "" : translation.error().text());
  return translation ? *translation : Translation{};
}

// Looks a shader up by exact name and returns a view of its embedded text. An unknown name records
// a failure and gives an empty view.
std::string_view subset(std::string_view name) {
  for (const EmbeddedShader& shader : embedded_shaders) {
    if (shader.name == name) return shader.source;
  }
  ADD_FAILURE() << "no test shader " << name;
  return {};
}

// A plain substring search: spaces, line breaks and parentheses in the expected text must match
// the output exactly, so a change in the emitter's formatting breaks these tests too.
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// ---- Module summary ----------------------------------------------------------------------------

TEST(WgslInfo, UiShaderDeclaresItsLocalsTextureAndSampler) {
  auto module = must_parse(ui_wgsl);
  ASSERT_TRUE(module);
  const ModuleInfo& summary = info(*module);
  struct Expected {
    std::uint32_t group, binding;
    ResourceKind kind;
    std::string name;
    std::uint64_t size;
    bool vertex, fragment;
  };
  // The rows follow the order of the summary, by group and then by binding, because the loop
  // compares by index. Only the uniform buffer has a size, 24 bytes; for textures and samplers the
  // minimum binding size is 0. The two stage flags tell which stages need the resource bound.
  const Expected expected[] = {
      {0, 0, ResourceKind::uniform_buffer, "r_locals", 24, true, true},
      {1, 0, ResourceKind::texture_2d_float, "r_tex_color", 0, false, true},
      {1, 1, ResourceKind::sampler, "r_tex_sampler", 0, false, true},
  };
  // Has to be an ASSERT: the loop below indexes the summary with positions from the expected
  // table, and a shorter list would be read past its end.
  ASSERT_EQ(summary.resources.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Resource& resource = summary.resources[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(resource.group, expected[i].group);
    EXPECT_EQ(resource.binding, expected[i].binding);
    EXPECT_EQ(resource.kind, expected[i].kind);
    EXPECT_EQ(resource.name, expected[i].name);
    EXPECT_EQ(resource.min_binding_size, expected[i].size);
    EXPECT_EQ(resource.used_by_vertex, expected[i].vertex);
    EXPECT_EQ(resource.used_by_fragment, expected[i].fragment);
  }
}

TEST(WgslInfo, UiShaderHasOneVertexAndThreeFragmentEntries) {
  auto module = must_parse(ui_wgsl);
  ASSERT_TRUE(module);
  const auto& entries = info(*module).entry_points;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "vs_main");
  EXPECT_EQ(entries[0].stage, Stage::vertex);
  ASSERT_EQ(entries[0].inputs.size(), 3u);
  // Location, scalar kind and component count of each vertex attribute: two pairs of floats and
  // one unsigned integer. A back end can derive its vertex format from these.
  const IoValue attributes[] = {{0, ScalarKind::f32, 2}, {1, ScalarKind::f32, 2}, {2, ScalarKind::u32, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[0].inputs[i].location, attributes[i].location);
    EXPECT_EQ(entries[0].inputs[i].scalar, attributes[i].scalar);
    EXPECT_EQ(entries[0].inputs[i].components, attributes[i].components);
  }
  const char* fragments[] = {"fs_main_gamma_framebuffer", "fs_main_linear_framebuffer", "fs_main_wide_framebuffer"};
  for (std::size_t i = 0; i < 3; ++i) {
    // Entry 0 is the vertex shader, so fragment i of the table is entry i + 1.
    const EntryPoint& entry = entries[i + 1];
    EXPECT_EQ(entry.name, fragments[i]);
    EXPECT_EQ(entry.stage, Stage::fragment);
    ASSERT_EQ(entry.outputs.size(), 1u);
    EXPECT_EQ(entry.outputs[0].location, 0u);
    EXPECT_EQ(entry.outputs[0].scalar, ScalarKind::f32);
    EXPECT_EQ(entry.outputs[0].components, 4u);
  }
}

TEST(WgslInfo, CopyShaderReadsOneTextureInItsFragmentStageOnly) {
  auto module = must_parse(texture_copy_wgsl);
  ASSERT_TRUE(module);
  const ModuleInfo& summary = info(*module);
  ASSERT_EQ(summary.resources.size(), 1u);
  EXPECT_EQ(summary.resources[0].name, "r_color");
  EXPECT_EQ(summary.resources[0].kind, ResourceKind::texture_2d_float);
  EXPECT_FALSE(summary.resources[0].used_by_vertex);
  EXPECT_TRUE(summary.resources[0].used_by_fragment);
  ASSERT_EQ(summary.entry_points.size(), 2u);
  EXPECT_EQ(summary.entry_points[0].name, "vs_main");
  // Only values with a location count as inputs. The vertex shader of this module takes the
  // built-in vertex index, which needs no vertex buffer, so its list is empty.
  EXPECT_TRUE(summary.entry_points[0].inputs.empty());
  EXPECT_EQ(summary.entry_points[1].name, "fs_main");
  ASSERT_EQ(summary.entry_points[1].outputs.size(), 1u);
  EXPECT_EQ(summary.entry_points[1].outputs[0].components, 4u);
}

TEST(WgslInfo, ResourcesAreSortedAndUniformSizesFollowWgslLayout) {
  auto module = must_parse(subset("interfaces"));
  ASSERT_TRUE(module);
  const auto& resources = info(*module).resources;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
  // Only group and binding are collected, so one comparison checks both the number of resources
  // and their order. The interfaces module in test_shaders.hpp declares (0, 2) before (0, 0), so
  // declaration order would not pass.
  for (const Resource& resource : resources) order.emplace_back(resource.group, resource.binding);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 0}, {0, 2}, {1, 0}, {1, 1},
                                                                          {2, 3}, {2, 5}, {3, 0}};
  EXPECT_EQ(order, expected);
  // Params: vec3f at 0, f32 at 12, vec2f at 16, u32 at 24, vec4u at 32; 48 bytes in all.
  EXPECT_EQ(resources[0].min_binding_size, 48u);
  // Both blocks use the same struct, so both sizes are 48. The member `frame` ends at 28, but a
  // vec4u must start at a multiple of 16, which moves `flags` to 32 and the end to 48.
  EXPECT_EQ(resources[1].min_binding_size, 48u);
  // Index 6 is the texture at (3, 0). A resource that no entry point uses stays in the summary
  // with both flags false.
  EXPECT_FALSE(resources[6].used_by_vertex || resources[6].used_by_fragment);
  EXPECT_TRUE(resources[1].used_by_vertex);   // params
  EXPECT_FALSE(resources[0].used_by_vertex);  // more
}

// ---- HLSL --------------------------------------------------------------------------------------

TEST(WgslHlsl, RegistersCountPerKindOverTheWholeModule) {
  auto module = must_parse(subset("interfaces"));
  ASSERT_TRUE(module);
  struct Slot {
    std::uint32_t group, binding;
    ResourceKind kind;
    std::uint32_t hlsl_register;
  };
  // Each kind has its own counter, advanced in order of group and binding. Textures (1, 0), (2, 5)
  // and (3, 0) get 0, 1 and 2, while samplers (1, 1) and (2, 3) get 0 and 1. The unused texture
  // takes a number as well.
  const Slot expected[] = {
      {0, 0, ResourceKind::uniform_buffer, 0}, {0, 2, ResourceKind::uniform_buffer, 1},
      {1, 0, ResourceKind::texture_2d_float, 0}, {1, 1, ResourceKind::sampler, 0},
      {2, 3, ResourceKind::sampler, 1}, {2, 5, ResourceKind::texture_2d_float, 1},
      {3, 0, ResourceKind::texture_2d_float, 2},
  };
  // The same table is expected for each entry point, even for `fs_plain`, which reads no resource.
  // Numbering per entry point would give the two stages of a pipeline different registers for one
  // resource.
  for (const char* entry : {"vs", "fs", "fs_plain"}) {
    SCOPED_TRACE(entry);
    Translation translation = must_translate(*module, entry, Language::hlsl50);
    ASSERT_EQ(translation.slots.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      EXPECT_EQ(translation.slots[i].group, expected[i].group);
      EXPECT_EQ(translation.slots[i].binding, expected[i].binding);
      EXPECT_EQ(translation.slots[i].kind, expected[i].kind);
      EXPECT_EQ(translation.slots[i].hlsl_register, expected[i].hlsl_register);
    }
  }
  Translation fragment = must_translate(*module, "fs", Language::hlsl50);
  // The text must agree with the slot table: uniform buffer (0, 2) is the second of its kind and
  // gets b1, just as tex_b gets t1 and smp_b gets s1.
  EXPECT_TRUE(contains(fragment.source, "cbuffer _ubo_g0_b2 : register(b1)"));
  EXPECT_TRUE(contains(fragment.source, "Texture2D<float4> tex_b : register(t1);"));
  EXPECT_TRUE(contains(fragment.source, "SamplerState smp_b : register(s1);"));
}

TEST(WgslHlsl, UiShaderUsesRegisterZeroOfEachKindAndWgslEntryNames) {
  auto module = must_parse(ui_wgsl);
  ASSERT_TRUE(module);
  for (const char* entry : {"vs_main", "fs_main_gamma_framebuffer", "fs_main_linear_framebuffer",
                            "fs_main_wide_framebuffer"}) {
    SCOPED_TRACE(entry);
    Translation translation = must_translate(*module, entry, Language::hlsl50);
    EXPECT_EQ(translation.entry_point, entry);
    ASSERT_EQ(translation.slots.size(), 3u);
    // The shader has one uniform buffer, one texture and one sampler. Each is the first of its
    // kind, so register 0 occurs three times without a clash, in the separate b, t and s ranges.
    for (const ResourceSlot& slot : translation.slots) EXPECT_EQ(slot.hlsl_register, 0u);
    // Uniform block and combined sampler tables are filled for GLSL only; HLSL resources are
    // described by the slots.
    EXPECT_TRUE(translation.uniform_blocks.empty());
    EXPECT_TRUE(translation.samplers.empty());
  }
}

TEST(WgslHlsl, StageInterfacesUseTheAgreedSemantics) {
  auto ui = must_parse(ui_wgsl);
  auto copy = must_parse(texture_copy_wgsl);
  ASSERT_TRUE(ui && copy);
  std::string vertex = must_translate(*ui, "vs_main", Language::hlsl50).source;
  // The last part spans two lines to pin the order of the members: the position directly after the
  // last location. Direct3D lays out stage signatures in declaration order, so the vertex output
  // and the fragment input have to list their members alike, and the fragment check below expects
  // the same text.
  for (const char* part : {"float2 loc0 : TEXCOORD0;", "float2 loc1 : TEXCOORD1;", "uint loc2 : TEXCOORD2;",
                           "float4 loc1 : TEXCOORD1;\n  float4 position : SV_Position;"}) {
    EXPECT_TRUE(contains(vertex, part)) << part << "\n" << vertex;
  }
  std::string fragment = must_translate(*ui, "fs_main_gamma_framebuffer", Language::hlsl50).source;
  EXPECT_TRUE(contains(fragment, "float4 loc1 : TEXCOORD1;\n  float4 position : SV_Position;")) << fragment;
  EXPECT_TRUE(contains(fragment, "float4 loc0 : SV_Target0;")) << fragment;
  EXPECT_TRUE(contains(must_translate(*copy, "vs_main", Language::hlsl50).source, "uint vertex_index : SV_VertexID;"));
  auto flat = must_parse(subset("operators"));
  ASSERT_TRUE(flat);
  // Integers cannot be interpolated, so a `flat` varying has to carry `nointerpolation` in HLSL.
  EXPECT_TRUE(contains(must_translate(*flat, "fs", Language::hlsl50).source,
                       "nointerpolation uint2 loc0 : TEXCOORD0;"));
}

TEST(WgslHlsl, CbufferPaddingPutsEveryMemberAtItsWgslOffset) {
  // The members are chosen so that HLSL packing alone would differ from WGSL. Without padding,
  // HLSL would put b at 4, directly after a, then c at 12 and d at 16; WGSL aligns a vec2f to 8
  // and a vec3f to 16, which gives 8, 16 and 32.
  auto module = must_parse(R"(
struct Block { a: f32, b: vec2f, c: f32, d: vec3f, e: f32, f: vec4u };
@group(0) @binding(0) var<uniform> block: Block;
@fragment fn fs() -> @location(0) vec4f { return vec4f(block.a + block.b.x + block.c + block.d.y + block.e); }
)");
  ASSERT_TRUE(module);
  // The last member starts at 48 and takes 16 bytes, which makes 64, already a multiple of the
  // struct's alignment of 16.
  EXPECT_EQ(info(*module).resources[0].min_binding_size, 64u);
  std::string source = must_translate(*module, "fs", Language::hlsl50).source;
  // a at 0, pad at 4, b at 8, c at 16, pad at 20, 24, 28, d at 32, e at 44, f at 48.
  EXPECT_TRUE(contains(source, "  float _ubo_g0_b0_a;\n  uint _ubo_g0_b0_pad0;\n  float2 _ubo_g0_b0_b;\n"
                               "  float _ubo_g0_b0_c;\n  uint _ubo_g0_b0_pad1;\n  uint _ubo_g0_b0_pad2;\n"
                               "  uint _ubo_g0_b0_pad3;\n  float3 _ubo_g0_b0_d;\n  float _ubo_g0_b0_e;\n"
                               "  uint4 _ubo_g0_b0_f;\n"))
      << source;
}

// ---- GLSL --------------------------------------------------------------------------------------

TEST(WgslGlsl, UiShaderNamesItsBlockAndTextureUniforms) {
  auto module = must_parse(ui_wgsl);
  ASSERT_TRUE(module);
  Translation vertex = must_translate(*module, "vs_main", Language::glsl330);
  // GLSL requires the entry function to be called `main`, so the WGSL name `vs_main` does not
  // survive here, unlike in HLSL.
  EXPECT_EQ(vertex.entry_point, "main");
  ASSERT_EQ(vertex.uniform_blocks.size(), 1u);
  EXPECT_EQ(vertex.uniform_blocks[0].group, 0u);
  EXPECT_EQ(vertex.uniform_blocks[0].binding, 0u);
  // Group and binding are part of the block name. GLSL 330 has no binding qualifier in its layout,
  // so a back end looks the block up by this name and assigns the binding point itself.
  EXPECT_EQ(vertex.uniform_blocks[0].block_name, "_ubo_g0_b0");
  // The texture and its sampler are used by fragment entry points only, and the GLSL tables list
  // just what the translated entry point needs.
  EXPECT_TRUE(vertex.samplers.empty());
  EXPECT_TRUE(vertex.slots.empty());
  EXPECT_TRUE(contains(vertex.source, "#version 330 core\n"));
  EXPECT_TRUE(contains(vertex.source, "layout(std140) uniform _ubo_g0_b0 {"));

  Translation fragment = must_translate(*module, "fs_main_gamma_framebuffer", Language::glsl330);
  // One texture gives two uniforms here. GLSL joins texture and sampler into a single sampler2D,
  // so each pairing in use becomes a uniform of its own, and access without a sampler becomes
  // another.
  ASSERT_EQ(fragment.samplers.size(), 2u);
  EXPECT_EQ(fragment.samplers[0].texture_group, 1u);
  EXPECT_EQ(fragment.samplers[0].texture_binding, 0u);
  EXPECT_EQ(fragment.samplers[0].sampler, std::optional(std::pair<std::uint32_t, std::uint32_t>(1, 1)));
  EXPECT_EQ(fragment.samplers[0].uniform_name, "_tex_g1_b0_smp_g1_b1");
  EXPECT_EQ(fragment.samplers[1].sampler, std::nullopt);  // textureLoad and textureDimensions
  EXPECT_EQ(fragment.samplers[1].uniform_name, "_tex_g1_b0");
  for (const GlslSampler& sampler : fragment.samplers) {
    // The names in the table are what a back end passes to the uniform lookup, so they must be
    // declared in the source letter for letter.
    EXPECT_TRUE(contains(fragment.source, "uniform sampler2D " + sampler.uniform_name + ";"));
  }
  ASSERT_EQ(fragment.uniform_blocks.size(), 1u);
}

TEST(WgslGlsl, CopyShaderLoadsWithoutASampler) {
  auto module = must_parse(texture_copy_wgsl);
  ASSERT_TRUE(module);
  Translation fragment = must_translate(*module, "fs_main", Language::glsl330);
  ASSERT_EQ(fragment.samplers.size(), 1u);
  EXPECT_EQ(fragment.samplers[0].sampler, std::nullopt);
  EXPECT_EQ(fragment.samplers[0].uniform_name, "_tex_g0_b0");
  EXPECT_TRUE(fragment.uniform_blocks.empty());
  EXPECT_TRUE(contains(fragment.source, "gl_FragCoord"));
  Translation vertex = must_translate(*module, "vs_main", Language::glsl330);
  EXPECT_TRUE(vertex.samplers.empty());
  // `gl_VertexID` is a signed int in GLSL, while the WGSL vertex index is u32, hence the
  // conversion.
  EXPECT_TRUE(contains(vertex.source, "uint(gl_VertexID)"));
}

TEST(WgslGlsl, VertexPositionIsFlippedAndStagesMeetByLocation) {
  auto module = must_parse(ui_wgsl);
  ASSERT_TRUE(module);
  std::string vertex = must_translate(*module, "vs_main", Language::glsl330).source;
  // WGSL clip depth runs from 0 to w and OpenGL's from -w to w. With w = 1, depth 0 becomes -1,
  // 0.5 becomes 0 and 1 stays 1. The sign of y changes because the two APIs count framebuffer rows
  // from opposite ends.
  EXPECT_TRUE(contains(vertex, "gl_Position = vec4(_p.x, -_p.y, 2.0 * _p.z - _p.w, _p.w);")) << vertex;
  // Vertex inputs keep their location as a layout qualifier. GLSL 330 core does not allow one on
  // the variables between the stages, which are matched by name instead, so their location goes
  // into the name: `_io_loc0` must be spelled the same in both stages.
  for (const char* part : {"layout(location = 0) in vec2 _in_loc0;", "layout(location = 2) in uint _in_loc2;",
                           "out vec2 _io_loc0;", "out vec4 _io_loc1;"}) {
    EXPECT_TRUE(contains(vertex, part)) << part;
  }
  std::string fragment = must_translate(*module, "fs_main_linear_framebuffer", Language::glsl330).source;
  for (const char* part : {"in vec2 _io_loc0;", "in vec4 _io_loc1;", "layout(location = 0) out vec4 _out_loc0;"}) {
    EXPECT_TRUE(contains(fragment, part)) << part;
  }
  auto flat = must_parse(subset("operators"));
  ASSERT_TRUE(flat);
  // The qualifier has to appear on the output as well as on the input, since interpolation
  // qualifiers must agree between the stages in GLSL 330.
  EXPECT_TRUE(contains(must_translate(*flat, "vs", Language::glsl330).source, "flat out uvec2 _io_loc0;"));
  EXPECT_TRUE(contains(must_translate(*flat, "fs", Language::glsl330).source, "flat in uvec2 _io_loc0;"));
}

TEST(WgslNames, KeywordsOfEitherLanguageAndShadowedNamesAreRenamed) {
  auto module = must_parse(subset("names"));
  ASSERT_TRUE(module);
  for (Language language : {Language::glsl330, Language::hlsl50}) {
    Translation translation = must_translate(*module, "main", language);
    const std::string& source = translation.source;
    // `let x = x * 2.0;` in an inner block: C-like scoping would read the new x in its own
    // initializer, so the inner x is written under another name.
    EXPECT_TRUE(contains(source, "float x = _l0;")) << source;
    // `_l0` stands for the parameter `float`, a type name in both target languages, and `_l1` for
    // the inner x. Called with 3.0, the outer x is 3 and `_l1` is 6.
    EXPECT_TRUE(contains(source, "float _l1 = (x * 2.0);")) << source;
    // The spaces and punctuation make each search hit the word only where it is used as a name.
    // `uniform sampler2D` or an `in` qualifier before a type does not match, as no comma or
    // parenthesis follows. Words of both languages are searched for in both outputs, so a word
    // reserved in only one is renamed in the other too.
    for (const char* keyword : {" input ", " output;", " sample;", " lerp(", " texture ", " uniform,", " in)"}) {
      EXPECT_FALSE(contains(source, keyword)) << keyword << "\n" << source;
    }
  }
  // HLSL entry names usually stay as written, but `main` is changed, so a caller has to take the
  // name from the translation and not from the WGSL source.
  EXPECT_NE(must_translate(*module, "main", Language::hlsl50).entry_point, "main");
}

// ---- Values the checker computes ---------------------------------------------------------------

TEST(WgslConstants, ConstantExpressionsAreFoldedWithWgslRules) {
  struct Case {
    std::string_view expression;  // an f32 expression
    std::string_view glsl;        // how the value appears in the output
  };
  // Integer division and remainder truncate towards zero: 7 / 2 is 3, and -7 % 3 is -1.
  // Conversions to integers drop the fraction, so -2.9 becomes -2. The largest u32, 4294967295,
  // has no exact f32 and rounds to 4294967296; `u32(-1i)` keeps the bits and ends at the same
  // number. Negative results are written in parentheses. The `select` row asks only that the word
  // appears in the output, not for a folded value.
  const Case cases[] = {
      {"f32(7 / 2)", "3.0"},
      {"f32(-7 % 3)", "(-1.0)"},
      {"f32(1 << 4u)", "16.0"},
      {"f32(0xffu >> 4u)", "15.0"},
      {"f32(~0u)", "4294967296.0"},
      {"f32(i32(2.9))", "2.0"},
      {"f32(i32(-2.9))", "(-2.0)"},
      {"f32(u32(-1i))", "4294967296.0"},
      {"1.5 * 2", "3.0"},
      {"f32(vec3(1, 2, 3).z)", "3.0"},
      {"vec2f(0.25, 0.5).y * 4.0", "2.0"},
      {"f32(array(1, 2, 3)[1])", "2.0"},
      {"select(0.0, 1.0, 2 > 1)", "select"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression));
    // The expression is the single argument of `vec4f`, so its value is written into the return
    // statement, where the search can find it.
    std::string source = "@fragment fn fs() -> @location(0) vec4f { return vec4f(" + std::string(c.expression) + "); }";
    auto module = must_parse(source);
    ASSERT_TRUE(module);
    std::string glsl = must_translate(*module, "fs", Language::glsl330).source;
    EXPECT_TRUE(contains(glsl, c.glsl)) << glsl;
  }
}

TEST(WgslConstants, IntegerOperationsAtRunTimeUseDefinedHelpers) {
  auto module = must_parse(subset("operators"));
  ASSERT_TRUE(module);
  for (Language language : {Language::glsl330, Language::hlsl50}) {
    std::string source = must_translate(*module, "vs", language).source;
    // Division by zero gives the dividend and the remainder zero, as in WGSL.
    EXPECT_TRUE(contains(source, "int _wgsl_div(int a, int b) {")) << source;
    // The emitted text is searched for a signed and an unsigned helper, since the two need
    // separate overloads. GLSL leaves integer division by zero undefined, so a bare operator would
    // not give the WGSL result.
    EXPECT_TRUE(contains(source, "uint _wgsl_mod(uint a, uint b) {")) << source;
    // Shift amounts modulo 32; HLSL casts unsigned literals, as Wine's compiler reads no 'u' suffix.
    EXPECT_TRUE(contains(source, language == Language::glsl330 ? "& 31u)" : "& ((uint)31))")) << source;
  }
}

// ---- Diagnostics -------------------------------------------------------------------------------

struct ErrorCase {
  std::string_view what;
  std::string_view source;
  // Both count from 1. For most rows the column is that of the offending token, but a missing
  // return is reported at the start of the function.
  std::uint32_t line, column;
  // Compared as a substring, so a row can leave out wording that does not matter to it.
  std::string_view message;  // a part of the message
};

const ErrorCase error_cases[] = {
    {"unknown identifier", "@fragment\nfn fs() -> @location(0) vec4f {\n    return vec4f(missing);\n}\n", 3, 18,
     "unknown identifier 'missing'"},
    {"type mismatch", "fn f() -> f32 {\n    let a: f32 = 1u;\n    return a;\n}\n", 2, 18, "expected f32, found u32"},
    {"mismatched operands", "fn f(a: f32, b: i32) -> f32 { return a + b; }", 1, 40, "cannot mix f32 and i32"},
    {"storage buffer", "@group(0) @binding(0) var<storage> data: array<f32, 4>;", 1, 27,
     "storage buffers are not supported"},
    {"for loop", "fn f() {\n    for (var i = 0; i < 4; i++) {}\n}\n", 2, 5, "'for' loops are not supported"},
    {"while loop", "fn f() {\n  while true {}\n}", 2, 3, "'while' loops are not supported"},
    {"loop", "fn f() {\n  loop {}\n}", 2, 3, "'loop' loops are not supported"},
    {"missing io attribute", "@fragment\nfn fs(uv: vec2f) -> @location(0) vec4f {\n    return vec4f(uv, 0.0, 1.0);\n}\n",
     2, 7, "'uv' needs '@location' or '@builtin'"},
    {"missing binding", "var t: texture_2d<f32>;", 1, 5, "'t' needs '@group' and '@binding'"},
    {"vertex without position", "@vertex\nfn vs() -> @location(0) vec4f {\n    return vec4f(1.0);\n}\n", 2, 1,
     "must return '@builtin(position)'"},
    {"integer varying without flat",
     "@fragment\nfn fs(@location(0) i: i32) -> @location(0) vec4f { return vec4f(f32(i)); }", 2, 20,
     "need '@interpolate(flat)'"},
    {"syntax", "fn f( {", 1, 7, "expected a parameter name, found '{'"},
    {"unterminated comment", "fn f() {}\n  /* open", 2, 3, "unterminated block comment"},
    {"operators without parentheses", "fn f(a: u32, b: u32) -> u32 { return a & b | a; }", 1, 44,
     "mixing '&' with '|' needs parentheses"},
    {"chained comparison", "fn f(a: i32) -> bool { return 0 < a < 2; }", 1, 37, "comparisons do not chain"},
    {"constant overflow", "const big: i32 = 2147483647 + 1;", 1, 29, "does not fit in i32"},
    {"constant division by zero", "const z = 1 / 0;", 1, 13, "division by zero"},
    {"i32 overflow", "const z = 2147483647i + 1i;", 1, 23, "overflows i32"},
    {"shift out of range", "fn f(a: u32) -> u32 { return a << 32u; }", 1, 35, "out of range"},
    {"recursion", "fn a() -> f32 { return b(); }\nfn b() -> f32 { return a(); }", 2, 24, "recursion is not allowed"},
    {"textureSample in a vertex shader",
     "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n@vertex\n"
     "fn vs() -> @builtin(position) vec4f {\n    return textureSample(t, s, vec2f(0.0));\n}\n",
     5, 12, "only allowed in fragment shaders"},
    {"matrix", "var<private> m: mat4x4f;", 1, 17, "the type 'mat4x4f' is not supported"},
    {"f16", "var<private> h: f16;", 1, 17, "the type 'f16' is not supported"},
    {"depth texture", "@group(0) @binding(0) var t: texture_depth_2d;", 1, 30, "not supported"},
    {"integer texture", "@group(0) @binding(0) var t: texture_2d<u32>;", 1, 41, "texture_2d<u32> is not supported"},
    {"assignment to let", "fn f() {\n    let a = 1;\n    a = 2;\n}\n", 3, 5, "'a' is not a 'var'"},
    {"assignment to uniform",
     "struct S { x: f32 };\n@group(0) @binding(0) var<uniform> u: S;\nfn f() { u.x = 1.0; }", 3, 11, "read-only"},
    {"constant index out of bounds", "var<private> a: array<f32, 2>;\nfn f() -> f32 { return a[2]; }", 2, 26,
     "index 2 is out of bounds"},
    {"swizzle past the end", "fn f(v: vec2f) -> f32 { return v.z; }", 1, 34, "reaches past the end"},
    {"mixed swizzle", "fn f(v: vec4f) -> vec2f { return v.xg; }", 1, 36, "is not a swizzle"},
    {"non-ASCII name", "fn f() { let \xc3\xa9 = 1; }", 1, 14, "only ASCII"},
    {"missing return", "fn f(x: f32) -> f32 {\n    if x > 0.0 { return 1.0; }\n}\n", 1, 1,
     "must return a value on every path"},
    {"effects inside an expression",
     "var<private> n: u32;\nfn bump() -> u32 { n += 1u; return n; }\nfn f() -> u32 { return bump() + bump(); }", 3,
     24, "writes module variables"},
    {"effects after a run-time index",
     "var<private> n: u32;\nvar<private> a: array<u32, 4>;\nfn bump() -> u32 { n += 1u; return n; }\n"
     "fn f() { a[n] = bump(); }",
     4, 17, "through a run-time index"},
    {"duplicate binding",
     "@group(0) @binding(0) var a: texture_2d<f32>;\n@group(0) @binding(0) var b: sampler;", 2, 27, "is used twice"},
    {"argument count", "fn f() -> f32 { return max(1.0); }", 1, 24, "'max' takes 2 arguments, found 1"},
    {"switch", "fn f(x: i32) {\n  switch x { default {} }\n}", 2, 3, "'switch' is not supported"},
    {"enable directive", "enable f16;", 1, 1, "'enable' directives are not supported"},
    {"predeclared type as a name", "fn f() { let vec2 = 1; }", 1, 14, "predeclared type"},
    {"reserved word", "fn f() { let class = 1; }", 1, 14, "reserved word"},
    {"hexadecimal float", "const x = 0x1p3;", 1, 11, "hexadecimal floating-point literals are not supported"},
    {"pointer", "fn f(p: ptr<function, f32>) {}", 1, 9, "the type 'ptr' is not supported"},
    {"address-of", "fn f() { var a = 1; let b = &a; }", 1, 29, "pointers are not supported"},
    {"compute shader", "@compute @workgroup_size(1) fn main() {}", 1, 1, "compute shaders are not supported"},
    {"override", "override scale: f32 = 1.0;", 1, 1, "'override' declarations are not supported"},
    {"unsupported builtin value", "@fragment fn fs(@builtin(front_facing) f: bool) {}", 1, 26,
     "the built-in value 'front_facing' is not supported"},
    {"runtime-sized array", "var<private> a: array<f32>;", 1, 17, "runtime-sized arrays are not supported"},
    {"whole-array assignment", "var<private> a: array<f32, 2>;\nfn f() { var b = array(1.0, 2.0); a = b; }", 2, 35,
     "assigning whole arrays is not supported"},
    {"bool uniform member", "struct S { on: bool };\n@group(0) @binding(0) var<uniform> u: S;", 1, 12,
     "uniform structs may only hold"},
    {"unknown function", "fn f() -> f32 { return frobnicate(1.0); }", 1, 24, "unknown function 'frobnicate'"},
    {"call of an entry point",
     "@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }\nfn f() -> vec4f { return fs(); }", 2, 26,
     "entry points cannot be called"},
    {"discard", "@fragment fn fs() { discard; }", 1, 21, "'discard' is not supported"},
    {"unsigned negation", "fn f(x: u32) -> u32 { return -x; }", 1, 30, "'-' cannot take u32"},
    {"bool arithmetic", "fn f(a: bool) -> bool { return a & a; }", 1, 34, "on bool values is not supported"},
    {"private without initializer type", "var<private> x;", 1, 14, "'x' needs a type"},
    {"module var without address space", "var x: f32;", 1, 5, "needs an address space"},
    {"integer literal out of range", "const x = 4294967296u;", 1, 11, "u32 literal out of range"},
};

TEST(WgslDiagnostics, EachUnsupportedOrInvalidInputNamesItsPlace) {
  for (const ErrorCase& c : error_cases) {
    SCOPED_TRACE(std::string(c.what));
    auto module = parse(c.source);
    // `parse` alone has to refuse these inputs. Checks that need the whole module, such as
    // recursion, missing returns and duplicate bindings, are thus done before a module exists, and
    // `translate` never sees one that breaks them.
    ASSERT_FALSE(module);
    const Diagnostic& diagnostic = module.error();
    EXPECT_EQ(diagnostic.line, c.line) << diagnostic.text();
    EXPECT_EQ(diagnostic.column, c.column) << diagnostic.text();
    EXPECT_TRUE(contains(diagnostic.message, c.message)) << diagnostic.text();
  }
}

TEST(WgslDiagnostics, TextIsLineColonColumnColonMessage) {
  auto module = parse("fn f() -> f32 {\n  return nothing;\n}");
  ASSERT_FALSE(module);
  EXPECT_EQ(module.error().text(), "2:10: unknown identifier 'nothing'");
}

TEST(WgslDiagnostics, UnknownEntryPointIsRefused) {
  auto module = must_parse(ui_wgsl);
  ASSERT_TRUE(module);
  // `fs_main` is the beginning of three entry names in this module but equals none of them, so the
  // lookup must compare whole names and not prefixes.
  for (const char* name : {"fs_main", "unpack_color", ""}) {
    auto translation = translate(*module, name, Language::glsl330);
    ASSERT_FALSE(translation) << name;
    EXPECT_TRUE(contains(translation.error().message, "no entry point named")) << name;
  }
}

TEST(WgslDiagnostics, DeepNestingIsADiagnosticNotACrash) {
  // Recursive parsing or tree walking uses stack for each level, so without a limit these inputs
  // would overflow it. The tables of input cover parentheses, unary operators, blocks, sums,
  // member access and `else if` chains, because a limit on one form does not bound the others.
  const std::pair<std::string, std::string_view> cases[] = {
      {"const x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";", "nesting is too deep"},
      {[] {
         std::string negations = "const x = ";
         // The space matters: `--` without it is a single token in WGSL, not two negations.
         for (int i = 0; i < 100000; ++i) negations += "- ";
         return negations + "1;";
       }(),
       "nesting is too deep"},
      {"fn f() " + std::string(50000, '{') + std::string(50000, '}'), "nesting is too deep"},
      {[] {
         std::string sum = "const x = 1";
         // A sum has no brackets, but it groups to the left, so each further term puts the
         // previous sum one level deeper. Member access, in the next case, nests in the same way.
         for (int i = 0; i < 50000; ++i) sum += " + 1";
         return sum + ";";
       }(),
       "too deeply nested"},
      {[] {
         std::string chain = "fn f(v: vec4f) -> f32 { return v";
         for (int i = 0; i < 50000; ++i) chain += ".x";
         return chain + "; }";
       }(),
       "too deeply nested"},
      {"fn f() { if true {} " + [] {
         std::string chain;
         // Each `else if` belongs to the `if` before it, so a chain that reads as flat is as deep
         // as it is long.
         for (int i = 0; i < 20000; ++i) chain += "else if true {} ";
         return chain;
       }() + "}",
       "nesting is too deep"},
  };
  for (const auto& [source, message] : cases) {
    auto module = parse(source);
    ASSERT_FALSE(module);
    EXPECT_TRUE(contains(module.error().message, message)) << module.error().text();
  }
}

TEST(WgslDiagnostics, EveryEntryPointOfTheSubsetShadersTranslates) {
  for (const EmbeddedShader& shader : embedded_shaders) {
    SCOPED_TRACE(std::string(shader.name));
    auto module = must_parse(shader.source);
    ASSERT_TRUE(module);
    // Without this check a module with no entry points would pass, because the loop below would
    // have nothing to do.
    EXPECT_FALSE(info(*module).entry_points.empty());
    for (const EntryPoint& entry : info(*module).entry_points) {
      for (Language language : {Language::glsl330, Language::hlsl50}) {
        // This checks only that a translation is produced; whether the text is valid GLSL or HLSL
        // is left to the compile tests.
        auto translation = translate(*module, entry.name, language);
        EXPECT_TRUE(translation) << entry.name << ": " << (translation ? "" : translation.error().text());
      }
    }
  }
}

}  // namespace
}  // namespace gpu::wgsl
