// GL programs from the translator's GLSL: compiled, linked, and their uniform blocks and
// sampler uniforms given binding points and texture units by name; the vertex layout as GL
// attribute pointers.
#include "platform/gpu/gl/objects.hpp"
#include "platform/gpu/wgsl/translate.hpp"

#include "platform/base/fatal.hpp"

namespace gpu::gl {

using namespace detail;

namespace {

// Never returns, so callers go on as if the checked step had succeeded and need no error path.
[[noreturn]] void pipeline_failure(const std::string& label, std::string_view why) {
  validation_error("render pipeline", label, why);
}

// Compiles one stage and returns a shader name that the caller must delete. The context must be
// current. On failure the message carries the driver's log and the whole GLSL source, since the
// log's positions refer to generated text that the shader's author has not seen.
GLuint compile(const GlFunctions& gl, GLenum stage, const std::string& source, const std::string& label) {
  const GLuint shader = gl.CreateShader(stage);
  const char* text = source.c_str();
  gl.ShaderSource(shader, 1, &text, nullptr);
  gl.CompileShader(shader);
  GLint ok = 0;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the closing zero and is 0 when there is no log; the minimum of 1
    // keeps the buffer non-empty in that case.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl.GetShaderInfoLog(shader, length, nullptr, log.data());
    pipeline_failure(label, "the GL driver refused the translated " + std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                                " shader: " + log + "\n" + source);
  }
  return shader;
}

struct VertexFormatGl {
  GLint components;
  GLenum type;
  bool integer;
  bool normalized;
};

// integer marks the formats that a shader reads as int or uint; these need VertexAttribIPointer,
// or GL would convert them to float.
VertexFormatGl vertex_format_gl(VertexFormat format) {
  switch (format) {
  case VertexFormat::float32: return {1, GL_FLOAT, false, false};
  case VertexFormat::float32x2: return {2, GL_FLOAT, false, false};
  case VertexFormat::float32x3: return {3, GL_FLOAT, false, false};
  case VertexFormat::float32x4: return {4, GL_FLOAT, false, false};
  case VertexFormat::uint32: return {1, GL_UNSIGNED_INT, true, false};
  case VertexFormat::uint32x2: return {2, GL_UNSIGNED_INT, true, false};
  case VertexFormat::uint32x3: return {3, GL_UNSIGNED_INT, true, false};
  case VertexFormat::uint32x4: return {4, GL_UNSIGNED_INT, true, false};
  case VertexFormat::sint32: return {1, GL_INT, true, false};
  case VertexFormat::sint32x2: return {2, GL_INT, true, false};
  case VertexFormat::sint32x3: return {3, GL_INT, true, false};
  case VertexFormat::sint32x4: return {4, GL_INT, true, false};
  // Four bytes read as floats from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
  case VertexFormat::unorm8x4: return {4, GL_UNSIGNED_BYTE, false, true};
  }
  // Reached only by a value outside the enumerators. Having no default case lets the compiler warn
  // when a new format is not handled above.
  return {1, GL_FLOAT, false, false};
}

GLenum primitive_mode(PrimitiveTopology topology) {
  switch (topology) {
  case PrimitiveTopology::point_list: return GL_POINTS;
  case PrimitiveTopology::line_list: return GL_LINES;
  case PrimitiveTopology::line_strip: return GL_LINE_STRIP;
  case PrimitiveTopology::triangle_strip: return GL_TRIANGLE_STRIP;
  case PrimitiveTopology::triangle_list: break;
  }
  return GL_TRIANGLES;
}

}  // namespace

// Translation comes before any GL call, so a shader that fails there leaves no GL object behind.
// The parameter has been moved into the base class by the time the body runs, which is why the
// body reads the member info.
GlPipeline::GlPipeline(Ref<GlDevice> device, RenderPipelineInfo made) : RenderPipelineBase(std::move(made)), m_device(std::move(device)) {
  const auto& label = info.label;
  const auto translated = [&](const ShaderModuleBase& module, const std::string& entry) {
    auto result = wgsl::translate(*module.module, entry, wgsl::Language::glsl330);
    if (!result) pipeline_failure(label, "shader module '" + module.label + "', entry point '" + entry + "': " + result.error().text());
    return std::move(*result);
  };
  const auto vertex = translated(*info.vertex_module, info.vertex_entry_point);
  std::optional<wgsl::Translation> fragment;
  if (info.fragment_module) fragment = translated(*info.fragment_module, info.fragment_entry_point);

  m_device->activate();
  const auto& gl = m_device->gl();
  const GLuint vertex_shader = compile(gl, GL_VERTEX_SHADER, vertex.source, label);
  // 0 means that there is no fragment stage, as in a depth-only pipeline; GL does not use 0 as a
  // shader name, and a program with just a vertex shader links.
  const GLuint fragment_shader = fragment ? compile(gl, GL_FRAGMENT_SHADER, fragment->source, label) : 0;
  program = gl.CreateProgram();
  gl.AttachShader(program, vertex_shader);
  if (fragment_shader) gl.AttachShader(program, fragment_shader);
  gl.LinkProgram(program);
  // An attached shader is only marked for deletion here and goes away together with the program,
  // so nothing has to keep the shader names.
  gl.DeleteShader(vertex_shader);
  if (fragment_shader) gl.DeleteShader(fragment_shader);
  GLint linked = 0;
  gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    GLint length = 0;
    gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl.GetProgramInfoLog(program, length, nullptr, log.data());
    pipeline_failure(label, "the GL driver refused to link the translated shaders: " + log);
  }

  // Binding points and texture units, assigned by name; both stages may name one block or sampler.
  gl.UseProgram(program);
  // Points are handed out densely in the order in which blocks are found: if group 0 binding 0 and
  // group 1 binding 2 are the live blocks, they get points 0 and 1. The numbers hold for this
  // program alone, so drawing must go through the slots to match bind groups to points.
  const auto bind_blocks = [&](const wgsl::Translation& translation) {
    for (const auto& block : translation.uniform_blocks) {
      const GLuint index = gl.GetUniformBlockIndex(program, block.block_name.c_str());
      if (index == GL_INVALID_INDEX) continue;  // declared but optimised away
      bool known = false;
      // A block used by both stages is one block in the linked program, so the fragment pass finds
      // the slot made by the vertex pass and adds no second one.
      for (const auto& slot : uniforms) known = known || (slot.group == block.group && slot.binding == block.binding);
      if (known) continue;
      // The driver's own size for the block, kept in the slot because the buffer range bound for a
      // draw must cover at least that much.
      GLint size = 0;
      gl.GetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
      const auto point = static_cast<GLuint>(uniforms.size());
      gl.UniformBlockBinding(program, index, point);
      uniforms.push_back({block.group, block.binding, point, static_cast<std::uint64_t>(size)});
    }
  };
  // GLSL 3.30 joins texture and sampler in one uniform, so the key is the pair: one texture read
  // through two samplers takes two units. The sampler is empty for a texture that is read without
  // one.
  const auto bind_samplers = [&](const wgsl::Translation& translation) {
    for (const auto& sampler : translation.samplers) {
      const GLint location = gl.GetUniformLocation(program, sampler.uniform_name.c_str());
      // -1 means that the linker dropped the uniform; it takes no unit, and the numbering stays
      // dense.
      if (location < 0) continue;
      bool known = false;
      for (const auto& slot : textures)
        known = known || (slot.texture_group == sampler.texture_group && slot.texture_binding == sampler.texture_binding &&
                          slot.sampler == sampler.sampler);
      if (known) continue;
      const auto unit = static_cast<GLuint>(textures.size());
      // The unit is stored in the program, so it is set once here and not again for each draw.
      // This needs the UseProgram call above.
      gl.Uniform1i(location, static_cast<GLint>(unit));
      textures.push_back({sampler.texture_group, sampler.texture_binding, sampler.sampler, unit});
    }
  };
  bind_blocks(vertex);
  bind_samplers(vertex);
  if (fragment) {
    bind_blocks(*fragment);
    bind_samplers(*fragment);
  }
  gl.UseProgram(0);

  mode = primitive_mode(info.primitive.topology);
  for (std::uint32_t slot = 0; slot < info.vertex_buffers.size(); ++slot) {
    for (const auto& attribute : info.vertex_buffers[slot].attributes) {
      const auto format = vertex_format_gl(attribute.format);
      // slot is the index of the vertex buffer, kept because pointers can be set only once the
      // buffer for that slot is known.
      attributes.push_back({slot, attribute.shader_location, format.components, format.type, format.integer, format.normalized, attribute.offset});
      // One bit per location: locations 0, 1 and 3 give binary 1011. Comparing masks tells which
      // attribute arrays to switch on or off between pipelines.
      attribute_mask |= 1u << attribute.shader_location;
    }
  }
}

// The pipeline may be released while another context is current, so its own is activated first.
// m_device is still held here, as members are destroyed after this body.
GlPipeline::~GlPipeline() {
  m_device->activate();
  m_device->gl().DeleteProgram(program);
}

Ref<RenderPipelineBase> GlDevice::create_render_pipeline(RenderPipelineInfo info) { return make_ref<GlPipeline>(this, std::move(info)); }

}  // namespace gpu::gl
