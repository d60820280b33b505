// HLSL for shader model 5.0: uniform structs as cbuffers padded to WGSL's offsets, registers
// numbered per kind over every resource of the module, and an entry function whose input and
// output structs carry the semantics (TEXCOORD<location>, SV_Position, SV_VertexID, SV_Target).
#include "platform/gpu/wgsl/writer.hpp"

#include <charconv>
#include <map>

namespace gpu::wgsl {
namespace {

// Writes one entry point of a parsed module as HLSL text and reports the register given to each
// resource. write() numbers the resources first, then generates functions and the entry wrapper so
// that their helpers are known, and finally joins declarations, helpers, functions and wrapper.
// The wrapper unpacks an input struct, calls `_entry` and packs the result into an output struct;
// field_name gives both the struct fields and the code that accesses them the same names. The
// hooks supply HLSL's spelling while expressions are written, and some register helpers as they
// go, so generation has to finish before m_helpers is placed in the text.
std::string field_name(const IoAttributes& io) {
  if (io.location) return "loc" + std::to_string(*io.location);
  return *io.builtin == BuiltinValue::position ? "position" : "vertex_index";
}

class HlslWriter final : public Writer {
 public:
  using Writer::Writer;

  // Fails when a uniform member would cross a 16-byte row. Registers are assigned before anything
  // else because the declarations further down look them up.
  Checked<Translation> write() override {
    Translation translation;
    translation.entry_point = name(&m_entry);
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> registers;
    // One counter for each resource kind, indexed by the enumerator's value, since b, t and s
    // registers are numbered separately.
    std::uint32_t next[3] = {0, 0, 0};
    // Walks the module's resources, not just those this entry point uses, so a vertex and a
    // fragment shader of one module agree on registers. Uniform, texture, sampler, texture in that
    // order get b0, t0, s0, t1.
    for (const Resource& resource : m_module.info.resources) {
      std::uint32_t slot = next[static_cast<std::size_t>(resource.kind)]++;
      registers[{resource.group, resource.binding}] = slot;
      translation.slots.push_back(ResourceSlot{.group = resource.group, .binding = resource.binding,
                                               .kind = resource.kind, .hlsl_register = slot});
    }
    // at() throws for an unknown pair, so a uniform or handle in the closure must also be listed
    // in the module's resources.
    auto register_of = [&](const VariableDecl& global) { return registers.at({*global.group, *global.binding}); };

    // Runs before the output is joined because hooks such as struct_value and builtin add to
    // m_helpers while the bodies are written.
    std::string functions = function_definitions();
    std::string entry = entry_function();

    std::string out = struct_declarations();
    for (const VariableDecl* global : m_closure.globals) {
      if (global->space == AddressSpace::uniform) {
        // cbuffer members live in the global scope in HLSL. The group and binding prefix on
        // members and padding keeps two buffers with equal member names apart.
        out += "cbuffer " + block_prefix(*global) + " : register(b" + std::to_string(register_of(*global)) + ") {\n";
        // HLSL packs a member at the next offset unless it would cross a 16-byte row; padding
        // scalars move each member to its WGSL offset, which never crosses a row.
        std::uint32_t offset = 0, pads = 0;
        const StructDecl& layout = *global->type->structure;
        for (std::size_t i = 0; i < layout.members.size(); ++i) {
          const StructMember& member = layout.members[i];
          // Adds 4 bytes at a time, so offsets must be multiples of 4. With a float at 0 and a
          // vec3 at 16, offset starts at 4 and three pads bring it to 16; without them HLSL would
          // place the vector at 4.
          while (offset < member.offset) {
            out += "  uint " + block_prefix(*global) + "_pad" + std::to_string(pads++) + ";\n";
            offset += 4;
          }
          // Rejects what HLSL would move to the next row by itself. A 12-byte member at 16 passes
          // with 0 + 12; a 16-byte member at 8 fails with 8 + 16 = 24.
          if (member.offset % 16 + member.size > 16) {
            return failure(global->position, "'" + layout.name + "' cannot be laid out as an HLSL cbuffer");
          }
          out += "  " + declaration(member.type, uniform_member(*global, i)) + ";\n";
          // Continues from the WGSL offset plus size, the position HLSL has reached too once the
          // padding is in place.
          offset = member.offset + member.size;
        }
        out += "};\n\n";
      } else if (global->space == AddressSpace::handle) {
        bool texture = global->type->kind == TypeKind::texture_2d;
        // Textures and samplers stay separate objects here, so one declaration each is enough
        // however they are combined.
        out += std::string(texture ? "Texture2D<float4> " : "SamplerState ") + name(global) + " : register(" +
               (texture ? "t" : "s") + std::to_string(register_of(*global)) + ");\n";
      }
    }
    if (!m_closure.globals.empty()) out += "\n";
    bool any_global = false;
    for (const VariableDecl* global : m_closure.globals) {
      if (global->space == AddressSpace::private_space) {
        std::string value = global->initializer ? initializer(*global->initializer) : zero(global->type);
        // `static` is essential: a plain HLSL global is an external constant that lives in an
        // implicit cbuffer and cannot be written by the shader. The constant arrays below need it
        // for the same reason, to keep their initializers.
        out += "static " + declaration(global->type, name(global)) + " = " + value + ";\n";
        any_global = true;
      } else if (global->kind == VariableKind::constant && global->type->kind == TypeKind::array) {
        out += "static const " + declaration(global->type, name(global)) + " = " + constant(*global->constant) + ";\n";
        any_global = true;
      }
    }
    if (any_global) out += "\n";
    // HLSL also wants functions declared before use, so helpers lead and the entry wrapper, which
    // calls `_entry`, comes last.
    out += m_helpers + (m_helpers.empty() ? "" : "\n") + functions + entry;
    translation.source = std::move(out);
    return translation;
  }

 private:
  // Shared by the cbuffer name, its padding and uniform_member; changing it in one place only
  // would break the references.
  std::string block_prefix(const VariableDecl& global) {
    return "_ubo_g" + std::to_string(*global.group) + "_b" + std::to_string(*global.binding);
  }

  // Builds the wrapper's input or output struct. The semantic, not the field name, links a field
  // to the other stage or to the pipeline.
  std::string interface_struct(const std::string& struct_name, const std::vector<IoField>& fields, bool inputs) {
    bool vertex = *m_entry.stage == Stage::vertex;
    std::string out = "struct " + struct_name + " {\n";
    for (const IoField& field : fields) {
      const IoAttributes& io = *field.io;
      std::string semantic;
      if (io.builtin) {
        semantic = *io.builtin == BuiltinValue::position ? "SV_Position" : "SV_VertexID";
      } else if (!vertex && !inputs) {
        // Fragment outputs are render targets; vertex inputs and the values between stages both
        // use TEXCOORD with the location as index.
        semantic = "SV_Target" + std::to_string(*io.location);
      } else {
        semantic = "TEXCOORD" + std::to_string(*io.location);
      }
      // True for vertex outputs and fragment inputs, the two cases where stage and direction
      // differ. Interpolation has no meaning for vertex attributes or render targets, so the
      // modifier is left off there.
      bool between_stages = io.location && (vertex != inputs);
      out += std::string("  ") + (between_stages && io.flat ? "nointerpolation " : "") + type(field.type) + " " +
             field_name(io) + " : " + semantic + ";\n";
    }
    return out + "};\n\n";
  }

  // Writes the interface structs and the wrapper that carries the entry point's own name. Position
  // is passed on unchanged, because WGSL and Direct3D share clip-space conventions.
  std::string entry_function() {
    std::string stage = *m_entry.stage == Stage::vertex ? "_vertex" : "_fragment";
    auto inputs = entry_inputs(m_entry);
    auto outputs = entry_outputs(m_entry);
    std::string out;
    // With no inputs there is neither a struct nor a parameter; with no outputs the wrapper
    // returns void. The signature at the end follows the same two tests.
    if (!inputs.empty()) out += interface_struct(stage + "_input", inputs, true);
    if (!outputs.empty()) out += interface_struct(stage + "_output", outputs, false);

    std::string body, call_arguments;
    for (std::size_t i = 0; i < m_entry.parameters.size(); ++i) {
      const VariableDecl& parameter = *m_entry.parameters[i];
      if (i) call_arguments += ", ";
      if (parameter.type->kind == TypeKind::structure) {
        const StructDecl& declaration = *parameter.type->structure;
        std::string argument = "_a" + std::to_string(i);
        // HLSL has no struct constructor, so the local is zeroed by a cast and then filled member
        // by member from `_input`.
        body += "  " + name(&declaration) + " " + argument + " = (" + name(&declaration) + ")0;\n";
        for (std::size_t m = 0; m < declaration.members.size(); ++m) {
          body += "  " + argument + "." + member_name(declaration, m) + " = _input." +
                  field_name(declaration.members[m].io) + ";\n";
        }
        call_arguments += argument;
      } else {
        call_arguments += "_input." + field_name(parameter.io);
      }
    }
    if (outputs.empty()) {
      body += "  _entry(" + call_arguments + ");\n";
    } else {
      body += "  " + type(m_entry.return_type) + " _r = _entry(" + call_arguments + ");\n";
      body += "  " + stage + "_output _output;\n";
      for (const IoField& field : outputs) {
        // A negative member index marks a return value that is itself the output, such as a bare
        // position; otherwise a member of `_r` is read.
        std::string value = field.member < 0 ? "_r"
                                             : "_r." + member_name(*m_entry.return_type->structure,
                                                                   static_cast<std::size_t>(field.member));
        body += "  _output." + field_name(*field.io) + " = " + value + ";\n";
      }
      body += "  return _output;\n";
    }
    out += (outputs.empty() ? std::string("void") : stage + "_output") + " " + name(&m_entry) + "(" +
           (inputs.empty() ? std::string() : stage + "_input _input") + ") {\n" + body + "}\n";
    return out;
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
    switch (type->kind) {
      case TypeKind::scalar: return scalar(type->scalar);
      case TypeKind::vector: return scalar(type->scalar) + std::to_string(type->count);
      case TypeKind::structure: return name(type->structure);
      // Gives the element type only: HLSL writes an array's length after the variable name, so
      // this text alone does not declare an array.
      case TypeKind::array: return this->type(type->element);
      default: return "void";
    }
  }

  // Wine's HLSL compiler reads no 'u' suffix, so unsigned values are cast.
  std::string unsigned_literal(std::uint64_t value) override {
    // Values that fit a signed int stay decimal. Larger ones are written in hex, so 4294967295
    // becomes `((uint)0xffffffff)`.
    if (value <= 0x7fffffff) return "((uint)" + std::to_string(value) + ")";
    // A 64-bit value needs at most 16 hex digits, so the buffer cannot overflow. to_chars writes
    // no terminator, hence the string is built from the end pointer.
    char hex[24];
    auto end = std::to_chars(hex, hex + sizeof hex, value, 16).ptr;
    return "((uint)0x" + std::string(hex, end) + ")";
  }
  // A brace list is valid in HLSL only as the initializer of a declaration, not inside a larger
  // expression.
  std::string array_value(const Type*, const std::vector<std::string>& elements) override {
    return "{" + join(elements) + "}";
  }
  std::string splat(const Type* vector, const std::string& scalar) override {
    return "((" + type(vector) + ")(" + scalar + "))";
  }
  // The outer parentheses let a swizzle or index apply to the converted value: `((float3)(v)).x`.
  // splat does the same.
  std::string cast(const Type* to, const std::string& value) override { return "((" + type(to) + ")(" + value + "))"; }
  // Stands in for the constructor HLSL lacks: a helper `_make_` plus the struct name takes v0, v1
  // and so on in member order, assigns them and returns the struct. The members must therefore
  // arrive in declaration order.
  std::string struct_value(const StructDecl& declaration, const std::vector<std::string>& members) override {
    std::string struct_name = name(&declaration);
    std::string helper = "_make_" + struct_name;
    std::string code = struct_name + " " + helper + "(";
    for (std::size_t i = 0; i < declaration.members.size(); ++i) {
      code += (i ? ", " : "") + this->declaration(declaration.members[i].type, "v" + std::to_string(i));
    }
    code += ") {\n  " + struct_name + " r;\n";
    for (std::size_t i = 0; i < declaration.members.size(); ++i) {
      code += "  r." + member_name(declaration, i) + " = v" + std::to_string(i) + ";\n";
    }
    add_helper(helper, code + "  return r;\n}\n");
    return helper + "(" + join(members) + ")";
  }
  std::string zero_struct(const StructDecl& declaration) override { return "((" + name(&declaration) + ")0)"; }
  // HLSL's comparison operators already work by component on vectors and give a bool vector, so
  // one form covers scalars and vectors.
  std::string comparison(BinaryOperator op, const Type*, const std::string& left, const std::string& right) override {
    return "(" + left + " " + operator_text(op) + " " + right + ")";
  }
  std::string logical_not(const Type*, const std::string& value) override { return "(!" + value + ")"; }
  std::string float_remainder(const Type*, const std::string& left, const std::string& right) override {
    // HLSL's fmod truncates like WGSL's %, keeping the sign of the left operand: fmod(-5.5, 2.0)
    // is -1.5.
    return "fmod(" + left + ", " + right + ")";
  }
  std::string uniform_member(const VariableDecl& variable, std::size_t member) override {
    return block_prefix(variable) + "_" + member_name(*variable.type->structure, member);
  }

  std::string builtin(const Expression& e, const CallExpression& call, BuiltinFunction function) override {
    using enum BuiltinFunction;
    const auto& args = call.arguments;
    auto arg = [&](std::size_t i) { return expression(*args[i]); };
    auto plain = [&](const char* hlsl) { return std::string(hlsl) + "(" + arguments(call) + ")"; };
    // Texture and sampler arguments must be plain identifiers, since methods are called on the
    // object by name; std::get throws on anything else.
    auto handle = [&](std::size_t i) { return name(std::get<IdentifierExpression>(args[i]->node).variable); };
    switch (function) {
      // An unsigned value is its own absolute value, so no call is made.
      case abs: return args[0]->type->scalar == ScalarType::u32 ? arg(0) : plain("abs");
      case min: return plain("min");
      case max: return plain("max");
      // Spelled out to fix the order of the two bounds: with low 3 and high 1 the result is 1, the
      // same as in the GLSL output.
      case clamp: return "min(max(" + arg(0) + ", " + arg(1) + "), " + arg(2) + ")";
      case floor: return plain("floor");
      case ceil: return plain("ceil");
      case fract: return plain("frac");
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
      case mix: {
        std::string factor = arg(2);
        // WGSL allows a scalar factor with vector operands. Widening it gives lerp three arguments
        // of one type, as in `lerp(a, b, ((float3)(0.5)))`.
        if (args[2]->type->kind == TypeKind::scalar && e.type->kind == TypeKind::vector) factor = splat(e.type, factor);
        return "lerp(" + arg(0) + ", " + arg(1) + ", " + factor + ")";
      }
      case dot: return plain("dot");
      case length: return plain("length");
      case distance: return plain("distance");
      case normalize: return plain("normalize");
      // HLSL's sign gives int components whatever the argument.
      case sign: return e.type->scalar == ScalarType::f32 ? cast(e.type, plain("sign")) : plain("sign");
      case saturate: return plain("saturate");
      case all:
      case any: return args[0]->type->kind == TypeKind::scalar ? arg(0) : plain(function == all ? "all" : "any");
      // In shader model 5.0 ?: evaluates both sides and works by component on a bool vector, so no
      // helper is needed. WGSL passes the false value first, hence the reversed indices.
      case select: return "(" + arg(2) + " ? " + arg(1) + " : " + arg(0) + ")";
      case texture_sample: return handle(0) + ".Sample(" + handle(1) + ", " + arg(2) + ")";
      case texture_sample_level: return handle(0) + ".SampleLevel(" + handle(1) + ", " + arg(2) + ", " + arg(3) + ")";
      case texture_load: {
        std::string coordinates = arg(1);
        // Load takes one signed int3 of x, y and mip level, so unsigned parts are converted first.
        // Coordinates are not clamped: Direct3D defines a load outside the texture to return zero.
        if (args[1]->type->scalar == ScalarType::u32) coordinates = "((int2)(" + coordinates + "))";
        std::string level = arg(2);
        if (args[2]->type->scalar == ScalarType::u32) level = "((int)(" + level + "))";
        return handle(0) + ".Load(int3(" + coordinates + ", " + level + "))";
      }
      default: {
        // GetDimensions returns its results through out parameters and cannot stand inside an
        // expression, so a helper wraps it. This overload also demands the level count, which is
        // dropped.
        add_helper("_wgsl_dimensions",
                   "uint2 _wgsl_dimensions(Texture2D<float4> t, uint level) {\n"
                   "  uint width, height, levels;\n"
                   "  t.GetDimensions(level, width, height, levels);\n"
                   "  return uint2(width, height);\n}\n");
        std::string level = unsigned_literal(0);
        // The helper takes an unsigned level: a u32 argument passes as it is, others are cast, and
        // a missing one means level 0.
        if (args.size() == 2) level = args[1]->type->scalar == ScalarType::u32 ? arg(1) : "((uint)(" + arg(1) + "))";
        return "_wgsl_dimensions(" + handle(0) + ", " + level + ")";
      }
    }
  }

  static std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return text;
  }
};

}  // namespace

// Builds a fresh writer for each call, so helpers from one entry point do not carry over into the
// next.
Checked<Translation> write_hlsl(const Module& module, const FunctionDecl& entry) {
  return HlslWriter(module, entry).write();
}

}  // namespace gpu::wgsl
