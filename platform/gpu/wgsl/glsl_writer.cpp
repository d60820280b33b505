// GLSL 330 core: one entry point per shader as `main`, uniform structs as std140 blocks, every
// (texture, sampler) pair as one sampler2D, values between stages named by their location, and
// the y-flip of the vertex position that makes GL render y-down like D3D12.
#include "platform/gpu/wgsl/writer.hpp"

namespace gpu::wgsl {
namespace {

// Writes one entry point of a parsed module as GLSL text, together with the names a caller needs
// to bind its uniform blocks and samplers. write() first generates the function bodies and `main`,
// because that work collects helpers and stage variables that belong earlier in the text, then
// joins the sections so that declarations precede their uses. The hooks supply GLSL's own spelling
// of types, literals, operators and builtins while expressions are being written. location_name
// and sampler_name serve both declarations and uses, which keeps the two in step. State
// accumulates during a run, so a writer object serves a single write().
std::string location_name(const char* prefix, std::uint32_t location) { return prefix + std::to_string(location); }

class GlslWriter final : public Writer {
 public:
  using Writer::Writer;

  // Fails only when a uniform struct cannot keep its WGSL offsets under std140; the partly built
  // text is then dropped.
  Checked<Translation> write() override {
    Translation translation;
    translation.entry_point = "main";
    // Both calls come before any output is joined: they fill m_helpers and m_io_declarations,
    // which are placed above the functions. Moving them below the concatenation would lose those
    // declarations.
    std::string functions = function_definitions();
    std::string main = main_function();

    std::string out = "#version 330 core\n\n" + struct_declarations();
    for (const VariableDecl* global : m_closure.globals) {
      if (global->space != AddressSpace::uniform) continue;
      const StructDecl& layout = *global->type->structure;
      std::uint32_t offset = 0;
      for (const StructMember& member : layout.members) {
        // std140 alignment by member type: 4 for a scalar, 8 for a two-component vector, 16 for
        // three or four components. The block carries no explicit offsets, so this loop replays
        // GLSL's placement to prove it agrees with WGSL's.
        std::uint32_t align = member.type->kind == TypeKind::vector ? (member.type->count == 2 ? 8 : 16) : 4;
        // Rounds up to the next multiple of the alignment. A float followed by a vec3 gives offset
        // 4, then (4 + 15) / 16 * 16 = 16; a float after that vec3 starts at 16 + 12 = 28.
        offset = (offset + align - 1) / align * align;
        if (offset != member.offset) {
          return failure(global->position, "the std140 layout of '" + layout.name + "' differs from WGSL's");
        }
        offset += member.size;
      }
      // GLSL 330 has no binding qualifier for blocks, so the caller has to look the block up by
      // name and assign its binding point. The block name therefore encodes group and binding,
      // while the instance name after the brace is the one uniform_member uses.
      std::string block = block_name(*global);
      out += "layout(std140) uniform " + block + " {\n";
      for (std::size_t i = 0; i < layout.members.size(); ++i) {
        out += "  " + declaration(layout.members[i].type, member_name(layout, i)) + ";\n";
      }
      out += "} " + name(global) + ";\n\n";
      translation.uniform_blocks.push_back(
          GlslUniformBlock{.group = *global->group, .binding = *global->binding, .block_name = block});
    }
    // A texture used with two samplers yields two uniforms, since a sampler2D stands for the
    // combination. The caller must bind the texture once for each of them.
    for (const TexturePair& pair : m_closure.texture_pairs) {
      out += "uniform sampler2D " + sampler_name(pair) + ";\n";
      GlslSampler sampler{.texture_group = *pair.texture->group, .texture_binding = *pair.texture->binding,
                          .sampler = std::nullopt, .uniform_name = sampler_name(pair)};
      // A pair without a sampler comes from texel loads and size queries; the field then stays
      // nullopt.
      if (pair.sampler) sampler.sampler = std::pair(*pair.sampler->group, *pair.sampler->binding);
      translation.samplers.push_back(std::move(sampler));
    }
    if (!m_closure.texture_pairs.empty()) out += "\n";
    out += m_io_declarations;
    // Private variables become plain mutable globals, zero-filled when WGSL gives no initializer.
    // Of the constants only arrays are declared here.
    for (const VariableDecl* global : m_closure.globals) {
      if (global->space == AddressSpace::private_space) {
        std::string value = global->initializer ? initializer(*global->initializer) : zero(global->type);
        out += declaration(global->type, name(global)) + " = " + value + ";\n";
      } else if (global->kind == VariableKind::constant && global->type->kind == TypeKind::array) {
        out += "const " + declaration(global->type, name(global)) + " = " + constant(*global->constant) + ";\n";
      }
    }
    // GLSL needs a function declared before it is called: helpers come first, then the module's
    // functions, then `main`, which calls `_entry`.
    out += "\n" + m_helpers + (m_helpers.empty() ? "" : "\n") + functions + main;
    translation.source = std::move(out);
    return translation;
  }

 private:
  std::string block_name(const VariableDecl& global) {
    return "_ubo_g" + std::to_string(*global.group) + "_b" + std::to_string(*global.binding);
  }

  // Must give the same text here for a declaration and for a use in builtin(). Texture (0, 1) with
  // sampler (0, 2) becomes `_tex_g0_b1_smp_g0_b2`, and without a sampler just `_tex_g0_b1`.
  std::string sampler_name(const TexturePair& pair) {
    std::string text = "_tex_g" + std::to_string(*pair.texture->group) + "_b" + std::to_string(*pair.texture->binding);
    if (pair.sampler) {
      text += "_smp_g" + std::to_string(*pair.sampler->group) + "_b" + std::to_string(*pair.sampler->binding);
    }
    return text;
  }

  // Yields the expression `main` reads for one input. A vertex shader reads attributes from
  // `_in_loc`, a fragment shader reads `_io_loc`, the name the vertex shader wrote.
  std::string input_value(const IoAttributes& io) {
    bool vertex = *m_entry.stage == Stage::vertex;
    if (io.location) return location_name(vertex ? "_in_loc" : "_io_loc", *io.location);
    // gl_VertexID is a signed int, and GLSL has no implicit conversion from int to uint in an
    // argument of type uint that would also suit every use, so the cast is explicit.
    if (*io.builtin == BuiltinValue::vertex_index) return "uint(gl_VertexID)";
    // No y correction is needed: the flip in `main` puts WGSL's top row at GL's bottom row, so
    // both count y from the same edge.
    return "gl_FragCoord";
  }

  // Returns the text of `main` and, as a side effect, appends the stage variables to
  // m_io_declarations. `main` gathers the inputs, calls `_entry` and spreads its result over the
  // outputs.
  std::string main_function() {
    bool vertex = *m_entry.stage == Stage::vertex;
    auto inputs = entry_inputs(m_entry);
    auto outputs = entry_outputs(m_entry);
    for (const IoField& field : inputs) {
      // Builtins use predeclared gl_ variables and need no declaration.
      if (!field.io->location) continue;
      std::string variable = location_name(vertex ? "_in_loc" : "_io_loc", *field.io->location);
      if (vertex) {
        // Version 330 accepts a location qualifier on vertex inputs and fragment outputs but not
        // on variables between stages, which link by name. Both stages must therefore produce the
        // same `_io_loc` name for a location.
        m_io_declarations += "layout(location = " + std::to_string(*field.io->location) + ") in " +
                             type(field.type) + " " + variable + ";\n";
      } else {
        m_io_declarations += std::string(field.io->flat ? "flat " : "") + "in " + type(field.type) + " " + variable + ";\n";
      }
    }
    for (const IoField& field : outputs) {
      if (!field.io->location) continue;
      if (vertex) {
        m_io_declarations += std::string(field.io->flat ? "flat " : "") + "out " + type(field.type) + " " +
                             location_name("_io_loc", *field.io->location) + ";\n";
      } else {
        m_io_declarations += "layout(location = " + std::to_string(*field.io->location) + ") out " +
                             type(field.type) + " " + location_name("_out_loc", *field.io->location) + ";\n";
      }
    }
    if (!m_io_declarations.empty()) m_io_declarations += "\n";

    std::string body;
    std::string call_arguments;
    for (std::size_t i = 0; i < m_entry.parameters.size(); ++i) {
      const VariableDecl& parameter = *m_entry.parameters[i];
      if (i) call_arguments += ", ";
      if (parameter.type->kind == TypeKind::structure) {
        const StructDecl& declaration = *parameter.type->structure;
        std::vector<std::string> members;
        // The struct constructor is positional, so the values are gathered in member order. A
        // struct parameter at index 0 with locations 0 and 1 becomes `S _a0 = S(_in_loc0,
        // _in_loc1);` in a vertex shader, S being the struct's name.
        for (const StructMember& member : declaration.members) members.push_back(input_value(member.io));
        std::string argument = "_a" + std::to_string(i);
        body += "  " + name(&declaration) + " " + argument + " = " + struct_value(declaration, members) + ";\n";
        call_arguments += argument;
      } else {
        call_arguments += input_value(parameter.io);
      }
    }
    if (outputs.empty()) {
      body += "  _entry(" + call_arguments + ");\n";
    } else {
      body += "  " + type(m_entry.return_type) + " _r = _entry(" + call_arguments + ");\n";
    }
    for (const IoField& field : outputs) {
      // A negative member index means the return value itself is the output; otherwise the index
      // selects a member of the returned struct.
      std::string value = field.member < 0 ? "_r"
                                           : "_r." + member_name(*m_entry.return_type->structure,
                                                                 static_cast<std::size_t>(field.member));
      if (field.io->builtin) {
        // Negates y and maps depth from WGSL's 0..w to GL's -w..w. A position (0, 1, 0.5, 1)
        // becomes (0, -1, 0, 1), which the default depth range turns back into 0.5. The value goes
        // through `_p` because it is read several times.
        body += "  vec4 _p = " + value + ";\n  gl_Position = vec4(_p.x, -_p.y, 2.0 * _p.z - _p.w, _p.w);\n";
      } else {
        body += "  " + location_name(vertex ? "_io_loc" : "_out_loc", *field.io->location) + " = " + value + ";\n";
      }
    }
    return "void main() {\n" + body + "}\n";
  }

  // ---- Hooks ----

  std::string type(const Type* type) override {
    auto scalar = [](ScalarType s) -> std::string {
      switch (s) {
        case ScalarType::boolean: return "bool";
        case ScalarType::i32:
        case ScalarType::abstract_int: return "int";
        case ScalarType::u32: return "uint";
        default: return "float";
      }
    };
    // Vector names carry the component type as a prefix, and float has none: ivec3, uvec3, bvec3,
    // but vec3.
    auto prefix = [](ScalarType s) -> std::string {
      switch (s) {
        case ScalarType::boolean: return "b";
        case ScalarType::i32:
        case ScalarType::abstract_int: return "i";
        case ScalarType::u32: return "u";
        default: return "";
      }
    };
    switch (type->kind) {
      case TypeKind::scalar: return scalar(type->scalar);
      case TypeKind::vector: return prefix(type->scalar) + "vec" + std::to_string(type->count);
      // The length is part of the type name, as array constructors need it: `float[3](...)`.
      case TypeKind::array: return this->type(type->element) + "[" + std::to_string(type->count) + "]";
      case TypeKind::structure: return name(type->structure);
      default: return "void";
    }
  }

  std::string unsigned_literal(std::uint64_t value) override { return std::to_string(value) + "u"; }
  std::string array_value(const Type* array, const std::vector<std::string>& elements) override {
    return type(array) + "(" + join(elements) + ")";
  }
  std::string splat(const Type* vector, const std::string& scalar) override { return type(vector) + "(" + scalar + ")"; }
  std::string cast(const Type* to, const std::string& value) override { return type(to) + "(" + value + ")"; }
  std::string struct_value(const StructDecl& declaration, const std::vector<std::string>& members) override {
    return name(&declaration) + "(" + join(members) + ")";
  }
  // GLSL cannot cast 0 to a struct, so the constructor is called with a zero for each member.
  std::string zero_struct(const StructDecl& declaration) override {
    std::vector<std::string> members;
    for (const StructMember& member : declaration.members) members.push_back(zero(member.type));
    return struct_value(declaration, members);
  }
  std::string comparison(BinaryOperator op, const Type* operand, const std::string& left,
                         const std::string& right) override {
    // On vectors GLSL's == gives a single bool and < is not defined at all, while WGSL compares by
    // component. The named functions return a bvec: `a < b` on vec3 becomes `lessThan(a, b)`.
    if (operand->kind == TypeKind::scalar) return "(" + left + " " + operator_text(op) + " " + right + ")";
    const char* function = op == BinaryOperator::equal       ? "equal"
                           : op == BinaryOperator::not_equal ? "notEqual"
                           : op == BinaryOperator::less      ? "lessThan"
                           : op == BinaryOperator::less_equal ? "lessThanEqual"
                           : op == BinaryOperator::greater    ? "greaterThan"
                                                              : "greaterThanEqual";
    return std::string(function) + "(" + left + ", " + right + ")";
  }
  std::string logical_not(const Type* operand, const std::string& value) override {
    return operand->kind == TypeKind::scalar ? "(!" + value + ")" : "not(" + value + ")";
  }
  std::string float_remainder(const Type* result, const std::string& left, const std::string& right) override {
    std::string t = type(result);
    // GLSL's % takes integers only and mod() rounds down, whereas WGSL truncates: -5.5 % 2.0 is
    // -5.5 - 2.0 * -2 = -1.5, where mod() gives 0.5. The type is part of the key, so each operand
    // type gets its own overload.
    add_helper("_wgsl_fmod" + t, t + " _wgsl_fmod(" + t + " a, " + t + " b) {\n  return a - b * trunc(a / b);\n}\n");
    return "_wgsl_fmod(" + left + ", " + right + ")";
  }
  std::string uniform_member(const VariableDecl& variable, std::size_t member) override {
    return name(&variable) + "." + member_name(*variable.type->structure, member);
  }

  std::string builtin(const Expression& e, const CallExpression& call, BuiltinFunction function) override {
    using enum BuiltinFunction;
    const auto& args = call.arguments;
    auto arg = [&](std::size_t i) { return expression(*args[i]); };
    auto plain = [&](const char* glsl) { return std::string(glsl) + "(" + arguments(call) + ")"; };
    switch (function) {
      // GLSL has no abs for unsigned operands, and the value is its own absolute value.
      case abs: return args[0]->type->scalar == ScalarType::u32 ? arg(0) : plain("abs");
      case min: return plain("min");
      case max: return plain("max");
      // GLSL leaves clamp undefined when the low bound exceeds the high one. This form still has a
      // result: bounds 3 and 1 give 1.
      case clamp: return "min(max(" + arg(0) + ", " + arg(1) + "), " + arg(2) + ")";
      case floor: return plain("floor");
      case ceil: return plain("ceil");
      case fract: return plain("fract");
      case trunc: return plain("trunc");
      case sqrt: return plain("sqrt");
      case pow: return plain("pow");
      case exp: return plain("exp");
      case exp2: return plain("exp2");
      case log: return plain("log");
      case log2: return plain("log2");
      case sin: return plain("sin");
      case cos: return plain("cos");
      case step: return plain("step");
      case smoothstep: return plain("smoothstep");
      case mix: return plain("mix");
      case dot: return plain("dot");
      case length: return plain("length");
      case distance: return plain("distance");
      case normalize: return plain("normalize");
      case sign: return plain("sign");
      case saturate: return "clamp(" + arg(0) + ", 0.0, 1.0)";
      case all:
      // GLSL's all and any accept only bvec; a single bool is already the answer.
      case any: return args[0]->type->kind == TypeKind::scalar ? arg(0) : plain(function == all ? "all" : "any");
      // A function call evaluates both values, as WGSL requires, where a bare ?: would skip one.
      // The arguments keep WGSL's order: false value, true value, condition.
      case select: {
        std::string t = type(e.type);
        const Type* condition = args[2]->type;
        std::string c = type(condition);
        std::string body = t + " _wgsl_select(" + t + " f, " + t + " t, " + c + " c) {\n  return ";
        if (condition->kind == TypeKind::scalar) {
          body += "c ? t : f;\n}\n";
        } else {
          body += t + "(";
          // ?: needs a scalar condition, so a vector one is applied by component: `vec2(c.x ? t.x
          // : f.x, c.y ? t.y : f.y)`.
          for (std::uint32_t i = 0; i < condition->count; ++i) {
            std::string component(1, "xyzw"[i]);
            if (i) body += ", ";
            body += "c." + component + " ? t." + component + " : f." + component;
          }
          body += ");\n}\n";
        }
        // The key holds both types because the same value type can be selected by a bool or by a
        // bvec, which are separate overloads.
        add_helper("_wgsl_select" + t + c, body);
        return "_wgsl_select(" + arguments(call) + ")";
      }
      case texture_sample:
      case texture_sample_level: {
        // The arguments must be plain identifiers, or std::get throws. The pair has to be among
        // m_closure.texture_pairs, or its uniform is never declared.
        TexturePair pair{.texture = std::get<IdentifierExpression>(args[0]->node).variable,
                         .sampler = std::get<IdentifierExpression>(args[1]->node).variable};
        if (function == texture_sample) return "texture(" + sampler_name(pair) + ", " + arg(2) + ")";
        return "textureLod(" + sampler_name(pair) + ", " + arg(2) + ", " + arg(3) + ")";
      }
      case texture_load: {
        TexturePair pair{.texture = std::get<IdentifierExpression>(args[0]->node).variable, .sampler = nullptr};
        // texelFetch is undefined outside the image, so coordinates are clamped to the level's
        // extent: (300, -4) on a 256 by 256 level reads (255, 0).
        add_helper("_wgsl_load",
                   "vec4 _wgsl_load(sampler2D t, ivec2 c, int level) {\n"
                   "  return texelFetch(t, clamp(c, ivec2(0), textureSize(t, level) - ivec2(1)), level);\n}\n");
        // texelFetch wants signed coordinates and GLSL does not convert uint to int implicitly.
        std::string coordinates = args[1]->type->scalar == ScalarType::u32 ? "ivec2(" + arg(1) + ")" : arg(1);
        std::string level = args[2]->type->scalar == ScalarType::u32 ? "int(" + arg(2) + ")" : arg(2);
        return "_wgsl_load(" + sampler_name(pair) + ", " + coordinates + ", " + level + ")";
      }
      default: {
        // The remaining builtin is the size query. The level is optional and defaults to 0;
        // textureSize returns ivec2, hence the conversion to uvec2.
        TexturePair pair{.texture = std::get<IdentifierExpression>(args[0]->node).variable, .sampler = nullptr};
        std::string level = "0";
        if (args.size() == 2) level = args[1]->type->scalar == ScalarType::u32 ? "int(" + arg(1) + ")" : arg(1);
        return "uvec2(textureSize(" + sampler_name(pair) + ", " + level + "))";
      }
    }
  }

  static std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
  }

  // Filled by main_function() and read by write() afterwards; ends in a blank line unless it is
  // empty.
  std::string m_io_declarations;
};

}  // namespace

Checked<Translation> write_glsl(const Module& module, const FunctionDecl& entry) {
  return GlslWriter(module, entry).write();
}

}  // namespace gpu::wgsl
