// Module scope, types, declarations, statements and entry points; then what each entry point
// reaches (calls, resources, derivatives) and the module's summary for the back ends.
//
// Sections: names and words; types and layouts; attributes; module declarations; functions and
// statements; entry points; the call graph and the summary.
#include "platform/gpu/wgsl/checker.hpp"

#include "platform/gpu/wgsl/constants.hpp"

#include "platform/base/try.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace gpu::wgsl {

// ---- Names and words ---------------------------------------------------------------------------

namespace {

// WGSL's keywords and reserved words: never names.
constexpr std::string_view keywords[] = {
    "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default",
    "diagnostic", "discard", "else", "enable", "false", "fn", "for", "if", "let", "loop",
    "override", "requires", "return", "struct", "switch", "true", "var", "while",
};
constexpr std::string_view reserved_words[] = {
    "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment",
    "async", "attribute", "auto", "await", "become", "cast", "catch", "class", "co_await",
    "co_return", "co_yield", "coherent", "column_major", "common", "compile", "compile_fragment",
    "concept", "const_cast", "consteval", "constexpr", "constinit", "crate", "debugger",
    "decltype", "delete", "demote", "demote_to_helper", "do", "dynamic_cast", "enum", "explicit",
    "export", "extends", "extern", "external", "fallthrough", "filter", "final", "finally",
    "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp", "impl", "implements",
    "import", "inline", "instanceof", "interface", "layout", "lowp", "macro", "macro_rules",
    "match", "mediump", "meta", "mod", "module", "move", "mut", "mutable", "namespace", "new",
    "nil", "noexcept", "noinline", "nointerpolation", "non_coherent", "noncoherent",
    "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset", "partition",
    "pass", "patch", "pixelfragment", "precise", "precision", "premerge", "priv", "protected",
    "pub", "public", "readonly", "ref", "regardless", "register", "reinterpret_cast", "require",
    "resource", "restrict", "self", "set", "shared", "sizeof", "smooth", "snorm", "static",
    "static_assert", "static_cast", "std", "subroutine", "super", "target", "template", "this",
    "thread_local", "throw", "trait", "try", "type", "typedef", "typeid", "typename", "typeof",
    "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual",
    "volatile", "wgsl", "where", "with", "writeonly", "yield",
};
constexpr std::string_view predeclared_types[] = {
    "bool", "i32", "u32", "f32", "f16", "vec2", "vec3", "vec4", "array", "ptr", "atomic",
    "sampler", "sampler_comparison", "vec2f", "vec3f", "vec4f", "vec2i", "vec3i", "vec4i",
    "vec2u", "vec3u", "vec4u", "vec2h", "vec3h", "vec4h", "mat2x2", "mat2x3", "mat2x4", "mat3x2",
    "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "mat2x2f", "mat2x3f", "mat2x4f",
    "mat3x2f", "mat3x3f", "mat3x4f", "mat4x2f", "mat4x3f", "mat4x4f", "texture_1d",
    "texture_2d", "texture_2d_array", "texture_3d", "texture_cube", "texture_cube_array",
    "texture_multisampled_2d", "texture_depth_2d", "texture_depth_2d_array", "texture_depth_cube",
    "texture_depth_cube_array", "texture_depth_multisampled_2d", "texture_storage_1d",
    "texture_storage_2d", "texture_storage_2d_array", "texture_storage_3d", "texture_external",
    "binding_array", "bitcast", "mat2x2h", "mat3x3h", "mat4x4h", "mat2x3h",
};

template <std::size_t N> bool contains(const std::string_view (&words)[N], std::string_view name) {
  return std::ranges::find(words, name) != std::end(words);
}

}  // namespace

bool is_predeclared_type_name(std::string_view name) { return contains(predeclared_types, name); }
bool is_reserved_word(std::string_view name) { return contains(keywords, name) || contains(reserved_words, name); }

namespace {

Outcome check_declared_name(SourcePosition at, const std::string& name) {
  if (is_reserved_word(name)) return failure(at, "'" + name + "' is a reserved word");
  if (is_predeclared_type_name(name)) {
    return failure(at, "'" + name + "' is a predeclared type and cannot be declared again");
  }
  return {};
}

bool is_constructible(const Type* type) {
  return type->kind == TypeKind::scalar || type->kind == TypeKind::vector || type->kind == TypeKind::array ||
         type->kind == TypeKind::structure;
}

bool block_returns(const Block& block);

bool statement_returns(const Statement& statement) {
  if (std::holds_alternative<ReturnStatement>(statement.node)) return true;
  if (const auto* inner = std::get_if<Block>(&statement.node)) return block_returns(*inner);
  if (const auto* branch = std::get_if<IfStatement>(&statement.node)) {
    return branch->else_branch && block_returns(branch->then_block) && statement_returns(*branch->else_branch);
  }
  return false;
}

bool block_returns(const Block& block) {
  return std::ranges::any_of(block.statements, [](const StatementPtr& s) { return statement_returns(*s); });
}

}  // namespace

const VariableDecl* Checker::find_local(std::string_view name) const {
  for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
    for (const VariableDecl* declaration : *scope) {
      if (declaration->name == name) return declaration;
    }
  }
  return nullptr;
}

const ModuleName* Checker::find_module_name(std::string_view name) const {
  auto found = m_module_names.find(std::string(name));
  return found == m_module_names.end() ? nullptr : &found->second;
}

void Checker::note_global(const VariableDecl* declaration) {
  if (!m_function || !declaration->module_scope) return;
  if (std::ranges::find(m_function->globals, declaration) == m_function->globals.end()) {
    m_function->globals.push_back(declaration);
  }
}

// ---- Types and layouts -------------------------------------------------------------------------

namespace {

constexpr std::uint32_t max_array_length = 1024;
constexpr std::uint32_t max_struct_size = 16384;

struct Layout {
  std::uint32_t align = 4, size = 4;
};

Layout layout_of(const Type* type) {
  switch (type->kind) {
    case TypeKind::vector:
      return type->count == 2 ? Layout{8, 8} : type->count == 3 ? Layout{16, 12} : Layout{16, 16};
    case TypeKind::structure: return {type->structure->align, type->structure->size};
    case TypeKind::array: {
      Layout element = layout_of(type->element);
      std::uint32_t stride = (element.size + element.align - 1) / element.align * element.align;
      return {element.align, stride * type->count};
    }
    default: return {4, 4};
  }
}

std::optional<ScalarType> vector_alias(std::string_view name, std::uint32_t& width) {
  if (name.size() != 5 || !name.starts_with("vec") || name[3] < '2' || name[3] > '4') return std::nullopt;
  width = static_cast<std::uint32_t>(name[3] - '0');
  switch (name[4]) {
    case 'f': return ScalarType::f32;
    case 'i': return ScalarType::i32;
    case 'u': return ScalarType::u32;
    default: return std::nullopt;
  }
}

}  // namespace

Checked<std::uint32_t> Checker::constant_u32(const Expression& const_expression, std::string_view what) {
  auto& expression = const_cast<Expression&>(const_expression);
  TRY(check_expression(expression));
  if (!expression.constant || expression.type->kind != TypeKind::scalar || !is_integer(expression.type->scalar)) {
    return failure(expression.position, std::string(what) + " must be a constant integer");
  }
  std::int64_t value = expression.constant->components[0].integer;
  if (value < 0 || value > 0xffffffffLL) {
    return failure(expression.position, std::string(what) + " must be between 0 and 4294967295");
  }
  return static_cast<std::uint32_t>(value);
}

Checked<const Type*> Checker::type_argument(const Expression& expression) {
  const auto* identifier = std::get_if<IdentifierExpression>(&expression.node);
  if (!identifier) return failure(expression.position, "expected a type");
  return resolve_type(identifier->name);
}

Checked<const Type*> Checker::resolve_type(const TemplatedName& name) {
  const std::string& text = name.name;
  auto no_template = [&]() -> Outcome {
    if (name.has_template) return failure(name.position, "'" + text + "' takes no template list");
    return {};
  };
  if (!is_predeclared_type_name(text)) {
    if (find_local(text)) return failure(name.position, "'" + text + "' is a value, not a type");
    if (const ModuleName* entry = find_module_name(text)) {
      if (auto* declaration = std::get_if<StructDecl*>(entry)) {
        TRY(no_template());
        TRY(check_struct(**declaration));
        return m_types.structure(*declaration);
      }
      return failure(name.position, "'" + text + "' is not a type");
    }
    return failure(name.position, "unknown type '" + text + "'");
  }
  if (text == "bool" || text == "i32" || text == "u32" || text == "f32") {
    TRY(no_template());
    ScalarType scalar = text == "bool"  ? ScalarType::boolean
                        : text == "i32" ? ScalarType::i32
                        : text == "u32" ? ScalarType::u32
                                        : ScalarType::f32;
    return m_types.scalar(scalar);
  }
  std::uint32_t width = 0;
  if (auto scalar = vector_alias(text, width)) {
    TRY(no_template());
    return m_types.vector(*scalar, width);
  }
  if (text == "vec2" || text == "vec3" || text == "vec4") {
    if (!name.has_template || name.arguments.size() != 1) {
      return failure(name.position, "'" + text + "' needs one element type, as in " + text + "<f32>");
    }
    const Type* element = TRY(type_argument(*name.arguments[0]));
    if (element->kind != TypeKind::scalar) {
      return failure(name.arguments[0]->position, "vector elements must be scalars");
    }
    return m_types.vector(element->scalar, static_cast<std::uint32_t>(text[3] - '0'));
  }
  if (text == "array") {
    if (!name.has_template || name.arguments.empty()) {
      return failure(name.position, "'array' needs an element type and a length");
    }
    if (name.arguments.size() == 1) return failure(name.position, "runtime-sized arrays are not supported");
    if (name.arguments.size() != 2) return failure(name.position, "'array' takes an element type and a length");
    const Type* element = TRY(type_argument(*name.arguments[0]));
    if (!is_scalar_or_vector(element)) {
      return failure(name.arguments[0]->position, "arrays of " + type_name(element) + " are not supported");
    }
    std::uint32_t count = TRY(constant_u32(*name.arguments[1], "an array length"));
    if (count == 0) return failure(name.arguments[1]->position, "an array length must be at least 1");
    if (count > max_array_length) {
      return failure(name.arguments[1]->position,
                     "arrays longer than " + std::to_string(max_array_length) + " elements are not supported");
    }
    return m_types.array(element, count);
  }
  if (text == "texture_2d") {
    if (!name.has_template || name.arguments.size() != 1) {
      return failure(name.position, "'texture_2d' needs a sample type, as in texture_2d<f32>");
    }
    const Type* sample = TRY(type_argument(*name.arguments[0]));
    if (sample != m_types.scalar(ScalarType::f32)) {
      return failure(name.arguments[0]->position, "texture_2d<" + type_name(sample) + "> is not supported");
    }
    return m_types.texture_2d();
  }
  if (text == "sampler") {
    TRY(no_template());
    return m_types.sampler();
  }
  return failure(name.position, "the type '" + text + "' is not supported");
}

// ---- Attributes --------------------------------------------------------------------------------

namespace {

enum class IoPlace : std::uint8_t { none, parameter, result, member };

struct ParsedAttributes {
  IoAttributes io;
  std::optional<std::uint32_t> group, binding;
  std::optional<Stage> stage;
};

}  // namespace

// Reads the attributes a declaration may carry; `allowed` lists the names that fit it.
static Checked<ParsedAttributes> read_attributes(Checker& checker, const std::vector<Attribute>& attributes,
                                                 std::initializer_list<std::string_view> allowed) {
  ParsedAttributes result;
  std::set<std::string> seen;
  for (const Attribute& attribute : attributes) {
    const std::string& name = attribute.name;
    static constexpr std::string_view known[] = {
        "location", "builtin", "interpolate", "group", "binding", "vertex", "fragment", "compute",
        "invariant", "align", "size", "id", "workgroup_size", "must_use"};
    if (!contains(known, name) && name != "diagnostic") {
      return failure(attribute.position, "unknown attribute '@" + name + "'");
    }
    if (std::ranges::find(allowed, name) == allowed.end()) {
      if (name == "compute" || name == "workgroup_size") {
        return failure(attribute.position, "compute shaders are not supported");
      }
      if (name == "invariant" || name == "align" || name == "size" || name == "id" || name == "must_use" ||
          name == "diagnostic") {
        return failure(attribute.position, "the attribute '@" + name + "' is not supported");
      }
      return failure(attribute.position, "the attribute '@" + name + "' is not allowed here");
    }
    if (!seen.insert(name).second) return failure(attribute.position, "'@" + name + "' is given twice");
    auto arguments = [&](std::size_t low, std::size_t high) -> Outcome {
      if (attribute.arguments.size() < low || attribute.arguments.size() > high) {
        return failure(attribute.position, "'@" + name + "' takes " +
                                               (low == high ? std::to_string(low) : std::to_string(low) + " or " +
                                                                                        std::to_string(high)) +
                                               (high == 1 ? " argument" : " arguments"));
      }
      return {};
    };
    auto word = [&](std::size_t index) -> Checked<std::string> {
      const auto* identifier = std::get_if<IdentifierExpression>(&attribute.arguments[index]->node);
      if (!identifier || identifier->name.has_template) {
        return failure(attribute.arguments[index]->position, "expected a name");
      }
      return identifier->name.name;
    };
    if (name == "vertex" || name == "fragment") {
      TRY(arguments(0, 0));
      if (result.stage) return failure(attribute.position, "a function has at most one stage attribute");
      result.stage = name == "vertex" ? Stage::vertex : Stage::fragment;
    } else if (name == "location") {
      TRY(arguments(1, 1));
      result.io.location = TRY(checker.constant_u32(*attribute.arguments[0], "a location"));
      result.io.position = attribute.position;
    } else if (name == "group") {
      TRY(arguments(1, 1));
      result.group = TRY(checker.constant_u32(*attribute.arguments[0], "a group"));
    } else if (name == "binding") {
      TRY(arguments(1, 1));
      result.binding = TRY(checker.constant_u32(*attribute.arguments[0], "a binding"));
    } else if (name == "builtin") {
      TRY(arguments(1, 1));
      std::string value = TRY(word(0));
      if (value == "position") {
        result.io.builtin = BuiltinValue::position;
      } else if (value == "vertex_index") {
        result.io.builtin = BuiltinValue::vertex_index;
      } else {
        return failure(attribute.arguments[0]->position, "the built-in value '" + value + "' is not supported");
      }
      result.io.position = attribute.position;
    } else if (name == "interpolate") {
      TRY(arguments(1, 2));
      std::string kind = TRY(word(0));
      std::string sampling = attribute.arguments.size() == 2 ? TRY(word(1)) : std::string();
      if (kind == "flat" && (sampling.empty() || sampling == "first" || sampling == "either")) {
        result.io.flat = true;
      } else if (kind == "perspective" && (sampling.empty() || sampling == "center")) {
        result.io.flat = false;
      } else {
        return failure(attribute.position, "this interpolation is not supported; use flat or perspective");
      }
    }
  }
  if (seen.contains("interpolate") && !result.io.location) {
    return failure(attributes.front().position, "'@interpolate' needs '@location'");
  }
  if (result.io.location && result.io.builtin) {
    return failure(result.io.position, "'@location' and '@builtin' do not go together");
  }
  return result;
}

Outcome Checker::check_struct(StructDecl& declaration) {
  if (declaration.state == StructDecl::State::checked) return {};
  if (declaration.state == StructDecl::State::checking) {
    return failure(declaration.position, "the struct '" + declaration.name + "' contains itself");
  }
  declaration.state = StructDecl::State::checking;
  // Member types resolve at module scope, whatever scope asked for this struct first.
  auto saved_scopes = std::exchange(m_scopes, {});
  auto* saved_function = std::exchange(m_function, nullptr);
  auto restore = [&] {
    m_scopes = std::move(saved_scopes);
    m_function = saved_function;
  };
  auto body = [&]() -> Outcome {
    std::uint32_t offset = 0, align = 1;
    for (std::size_t i = 0; i < declaration.members.size(); ++i) {
      StructMember& member = declaration.members[i];
      TRY(check_declared_name(member.position, member.name));
      for (std::size_t j = 0; j < i; ++j) {
        if (declaration.members[j].name == member.name) {
          return failure(member.position, "the member '" + member.name + "' is declared twice");
        }
      }
      member.type = TRY(resolve_type(member.type_syntax));
      if (member.type->kind == TypeKind::array) {
        return failure(member.type_syntax.position, "arrays in structs are not supported");
      }
      if (!is_constructible(member.type)) {
        return failure(member.type_syntax.position, "a struct member cannot be a " + type_name(member.type));
      }
      auto attributes = TRY(read_attributes(*this, member.attributes, {"location", "builtin", "interpolate"}));
      member.io = attributes.io;
      Layout layout = layout_of(member.type);
      offset = (offset + layout.align - 1) / layout.align * layout.align;
      member.offset = offset;
      member.size = layout.size;
      member.align = layout.align;
      offset += layout.size;
      align = std::max(align, layout.align);
    }
    declaration.align = align;
    declaration.size = (offset + align - 1) / align * align;
    // Nested structs multiply; a bound keeps every value of them small enough to write out.
    if (declaration.size > max_struct_size) {
      return failure(declaration.position,
                     "structs larger than " + std::to_string(max_struct_size) + " bytes are not supported");
    }
    return {};
  };
  auto outcome = body();
  restore();
  TRY(std::move(outcome));
  declaration.state = StructDecl::State::checked;
  return {};
}

// ---- Module declarations -----------------------------------------------------------------------

Outcome Checker::check_global(VariableDecl& declaration) {
  if (declaration.state == VariableDecl::State::checked) return {};
  if (declaration.state == VariableDecl::State::checking) {
    return failure(declaration.position, "'" + declaration.name + "' refers to itself");
  }
  declaration.state = VariableDecl::State::checking;
  auto saved_scopes = std::exchange(m_scopes, {});
  auto* saved_function = std::exchange(m_function, nullptr);
  auto outcome = [&]() -> Outcome {
    if (declaration.kind == VariableKind::constant) return check_local(declaration);
    auto attributes = TRY(read_attributes(*this, declaration.attributes, {"group", "binding"}));
    std::string space = declaration.address_space_syntax.value_or("");
    SourcePosition space_at = declaration.address_space_position;
    if (space == "storage") return failure(space_at, "storage buffers are not supported");
    if (space == "workgroup") return failure(space_at, "workgroup variables are not supported");
    if (space == "function") return failure(space_at, "'function' variables belong inside functions");
    if (!space.empty() && space != "private" && space != "uniform") {
      return failure(space_at, "unknown address space '" + space + "'");
    }
    if (declaration.type_syntax) declaration.type = TRY(resolve_type(*declaration.type_syntax));
    bool handle = declaration.type && (declaration.type->kind == TypeKind::texture_2d ||
                                       declaration.type->kind == TypeKind::sampler);
    if (space.empty() && !handle) {
      return failure(declaration.position,
                     "a module-scope 'var' needs an address space, as in var<private>, or a texture or sampler type");
    }
    if (!space.empty() && handle) {
      return failure(space_at, "textures and samplers take no address space");
    }
    bool resource = space == "uniform" || handle;
    if (resource) {
      declaration.space = handle ? AddressSpace::handle : AddressSpace::uniform;
      if (!attributes.group || !attributes.binding) {
        return failure(declaration.position, "'" + declaration.name + "' needs '@group' and '@binding'");
      }
      declaration.group = attributes.group;
      declaration.binding = attributes.binding;
      if (declaration.initializer) {
        return failure(declaration.initializer->position, "'" + declaration.name + "' cannot have an initializer");
      }
      if (!declaration.type) return failure(declaration.position, "'" + declaration.name + "' needs a type");
      if (declaration.space == AddressSpace::uniform) {
        if (declaration.type->kind != TypeKind::structure) {
          return failure(declaration.type_syntax->position, "a uniform buffer must hold a struct");
        }
        for (const StructMember& member : declaration.type->structure->members) {
          if (!is_scalar_or_vector(member.type) || member.type->scalar == ScalarType::boolean) {
            return failure(member.position, "uniform structs may only hold f32, i32 and u32 scalars and vectors");
          }
        }
      }
      return {};
    }
    if (attributes.group || attributes.binding) {
      return failure(declaration.position, "only resources take '@group' and '@binding'");
    }
    declaration.space = AddressSpace::private_space;
    if (declaration.initializer) {
      TRY(check_expression(*declaration.initializer));
      TRY(check_value(*declaration.initializer, ValueUse::declaration));
      if (!declaration.initializer->constant && declaration.initializer->type->kind != TypeKind::structure) {
        return failure(declaration.initializer->position,
                       "the initializer of a 'var<private>' must be a constant expression");
      }
      if (declaration.type) {
        TRY(convert(*declaration.initializer, declaration.type, "the initializer"));
      } else {
        TRY(concretize(*declaration.initializer));
        declaration.type = declaration.initializer->type;
      }
    }
    if (!declaration.type) return failure(declaration.position, "'" + declaration.name + "' needs a type");
    if (!is_constructible(declaration.type)) {
      return failure(declaration.position, "a private variable cannot hold a " + type_name(declaration.type));
    }
    return {};
  }();
  m_scopes = std::move(saved_scopes);
  m_function = saved_function;
  TRY(std::move(outcome));
  declaration.state = VariableDecl::State::checked;
  return {};
}

// ---- Functions and statements ------------------------------------------------------------------

Outcome Checker::check_signature(FunctionDecl& function) {
  auto attributes = TRY(read_attributes(*this, function.attributes, {"vertex", "fragment"}));
  function.stage = attributes.stage;
  bool entry = function.stage.has_value();
  for (std::size_t i = 0; i < function.parameters.size(); ++i) {
    VariableDecl& parameter = *function.parameters[i];
    TRY(check_declared_name(parameter.position, parameter.name));
    for (std::size_t j = 0; j < i; ++j) {
      if (function.parameters[j]->name == parameter.name) {
        return failure(parameter.position, "the parameter '" + parameter.name + "' is declared twice");
      }
    }
    parameter.type = TRY(resolve_type(*parameter.type_syntax));
    if (parameter.type->kind == TypeKind::texture_2d || parameter.type->kind == TypeKind::sampler) {
      return failure(parameter.type_syntax->position, "texture and sampler parameters are not supported");
    }
    if (parameter.type->kind == TypeKind::array) {
      return failure(parameter.type_syntax->position, "array parameters are not supported");
    }
    auto io = TRY(read_attributes(*this, parameter.attributes, {"location", "builtin", "interpolate"}));
    if (!entry && (io.io.location || io.io.builtin)) {
      return failure(io.io.position, "'@location' and '@builtin' belong to entry point parameters");
    }
    parameter.io = io.io;
    parameter.state = VariableDecl::State::checked;
  }
  if (function.return_syntax) {
    function.return_type = TRY(resolve_type(*function.return_syntax));
    if (!is_constructible(function.return_type)) {
      return failure(function.return_syntax->position, "a function cannot return a " + type_name(function.return_type));
    }
    if (function.return_type->kind == TypeKind::array) {
      return failure(function.return_syntax->position, "returning arrays is not supported");
    }
    auto io = TRY(read_attributes(*this, function.return_attributes, {"location", "builtin", "interpolate"}));
    if (!entry && (io.io.location || io.io.builtin)) {
      return failure(io.io.position, "'@location' and '@builtin' belong to entry point results");
    }
    function.return_io = io.io;
  } else {
    function.return_type = m_types.void_type();
  }
  return {};
}

Outcome Checker::check_body(FunctionDecl& function) {
  m_function = &function;
  m_scopes.assign(1, {});
  for (const auto& parameter : function.parameters) m_scopes.back().push_back(parameter.get());
  auto outcome = check_block(function.body, false);
  m_scopes.clear();
  m_function = nullptr;
  TRY(std::move(outcome));
  if (function.return_type->kind != TypeKind::void_type && !block_returns(function.body)) {
    return failure(function.position, "the function '" + function.name + "' must return a value on every path");
  }
  return {};
}

Outcome Checker::check_block(Block& block, bool new_scope) {
  if (new_scope) m_scopes.emplace_back();
  Outcome outcome;
  for (auto& statement : block.statements) {
    outcome = check_statement(*statement);
    if (!outcome) break;
  }
  if (new_scope) m_scopes.pop_back();
  return outcome;
}

Outcome Checker::check_local(VariableDecl& declaration) {
  TRY(check_declared_name(declaration.position, declaration.name));
  if (!declaration.module_scope) {
    for (const VariableDecl* other : m_scopes.back()) {
      if (other->name == declaration.name) {
        return failure(declaration.position, "'" + declaration.name + "' is already declared in this scope");
      }
    }
    if (!declaration.attributes.empty()) {
      return failure(declaration.attributes.front().position, "local declarations take no attributes");
    }
  }
  if (declaration.address_space_syntax && *declaration.address_space_syntax != "function") {
    return failure(declaration.address_space_position, "variables inside functions are in the 'function' space");
  }
  if (declaration.type_syntax) declaration.type = TRY(resolve_type(*declaration.type_syntax));
  const char* keyword = declaration.kind == VariableKind::var ? "var"
                        : declaration.kind == VariableKind::let ? "let"
                                                                : "const";
  if (!declaration.initializer && declaration.kind != VariableKind::var) {
    return failure(declaration.position, std::string("a '") + keyword + "' needs an initializer");
  }
  if (declaration.initializer) {
    Expression& initializer = *declaration.initializer;
    TRY(check_expression(initializer));
    TRY(check_value(initializer, ValueUse::declaration));
    if (declaration.type) {
      TRY(convert(initializer, declaration.type, "the initializer"));
    } else if (declaration.kind != VariableKind::constant) {
      TRY(concretize(initializer));
      declaration.type = initializer.type;
    } else {
      declaration.type = initializer.type;
    }
    if (declaration.kind == VariableKind::constant) {
      if (!initializer.constant) {
        return failure(initializer.position, "a 'const' needs a constant expression");
      }
      declaration.constant = initializer.constant;
    }
  }
  if (!declaration.type) return failure(declaration.position, "'" + declaration.name + "' needs a type");
  if (!is_constructible(declaration.type)) {
    return failure(declaration.position, std::string("a '") + keyword + "' cannot hold a " + type_name(declaration.type));
  }
  if (declaration.kind == VariableKind::constant && declaration.type->kind == TypeKind::structure) {
    return failure(declaration.position, "struct constants are not supported");
  }
  declaration.space = AddressSpace::function;
  declaration.state = VariableDecl::State::checked;
  if (!declaration.module_scope) m_scopes.back().push_back(&declaration);
  return {};
}

namespace {

Checked<const VariableDecl*> writable_root(const Expression& target) {
  const VariableDecl* root = target.reference_root;
  if (!root) {
    // Name the value when the target is a let, a parameter or a constant (or a part of one).
    const Expression* inner = &target;
    while (true) {
      if (const auto* member = std::get_if<MemberExpression>(&inner->node)) {
        inner = member->base.get();
      } else if (const auto* index = std::get_if<IndexExpression>(&inner->node)) {
        inner = index->base.get();
      } else {
        break;
      }
    }
    const auto* identifier = std::get_if<IdentifierExpression>(&inner->node);
    if (identifier && identifier->variable && identifier->variable->kind != VariableKind::var) {
      return failure(target.position, "'" + identifier->name.name + "' is not a 'var' and cannot be assigned to");
    }
    return failure(target.position, "this expression cannot be assigned to");
  }
  if (root->kind == VariableKind::var && (root->space == AddressSpace::function || root->space == AddressSpace::private_space)) {
    if (target.type->kind == TypeKind::array) {
      return failure(target.position, "assigning whole arrays is not supported");
    }
    return root;
  }
  if (root->space == AddressSpace::uniform) return failure(target.position, "uniform values are read-only");
  return failure(target.position, "'" + root->name + "' is not a 'var' and cannot be assigned to");
}

}  // namespace

Outcome Checker::check_statement(Statement& statement) {
  auto guard_target = [&](const Expression& target) -> Outcome {
    const VariableDecl* root = TRY(writable_root(target));
    if (root->module_scope) m_function->writes_module_variables = true;
    return {};
  };
  return std::visit(
      [&](auto& node) -> Outcome {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Block>) {
          return check_block(node, true);
        } else if constexpr (std::is_same_v<Node, DeclarationStatement>) {
          return check_local(*node.declaration);
        } else if constexpr (std::is_same_v<Node, AssignmentStatement>) {
          TRY(check_expression(*node.target));
          TRY(guard_target(*node.target));
          TRY(check_expression(*node.value));
          TRY(check_value(*node.value, ValueUse::other));
          if (node.op) {
            const Type* result = TRY(binary_type(*node.op, *node.target, *node.value, statement.position));
            if (result != node.target->type) {
              return failure(statement.position, "'" + std::string(operator_text(*node.op)) + "=' gives " +
                                                     type_name(result) + ", which does not fit in " +
                                                     type_name(node.target->type));
            }
            return {};
          }
          return convert(*node.value, node.target->type, "the assigned value");
        } else if constexpr (std::is_same_v<Node, IncrementStatement>) {
          TRY(check_expression(*node.target));
          TRY(guard_target(*node.target));
          const Type* type = node.target->type;
          if (type->kind != TypeKind::scalar || (type->scalar != ScalarType::i32 && type->scalar != ScalarType::u32)) {
            return failure(statement.position, "'++' and '--' need an i32 or u32 variable");
          }
          return {};
        } else if constexpr (std::is_same_v<Node, CallStatement>) {
          TRY(check_expression(*node.call));
          const auto& call = std::get<CallExpression>(node.call->node);
          if (!std::holds_alternative<const FunctionDecl*>(call.target)) {
            return failure(statement.position, "the result of '" + call.callee.name + "' must be used");
          }
          return {};
        } else if constexpr (std::is_same_v<Node, ReturnStatement>) {
          const Type* expected = m_function->return_type;
          if (!node.value) {
            if (expected->kind != TypeKind::void_type) {
              return failure(statement.position, "expected a value of type " + type_name(expected));
            }
            return {};
          }
          if (expected->kind == TypeKind::void_type) {
            return failure(node.value->position, "the function '" + m_function->name + "' returns no value");
          }
          TRY(check_expression(*node.value));
          TRY(check_value(*node.value, ValueUse::other));
          return convert(*node.value, expected, "the returned value");
        } else {
          static_assert(std::is_same_v<Node, IfStatement>);
          TRY(check_expression(*node.condition));
          if (node.condition->type != m_types.scalar(ScalarType::boolean)) {
            return failure(node.condition->position,
                           "the condition must be a bool, found " + type_name(node.condition->type));
          }
          TRY(check_block(node.then_block, true));
          if (node.else_branch) TRY(check_statement(*node.else_branch));
          return {};
        }
      },
      statement.node);
}

// ---- Entry points ------------------------------------------------------------------------------

namespace {

std::optional<ScalarKind> io_scalar(const Type* type) {
  if (!is_scalar_or_vector(type)) return std::nullopt;
  switch (type->scalar) {
    case ScalarType::f32: return ScalarKind::f32;
    case ScalarType::i32: return ScalarKind::i32;
    case ScalarType::u32: return ScalarKind::u32;
    default: return std::nullopt;
  }
}

struct IoCollector {
  Stage stage;
  bool input;
  std::vector<IoValue> values;
  std::set<std::uint32_t> locations;
  bool position = false, vertex_index = false;

  Outcome add(const IoAttributes& io, const Type* type, SourcePosition at, const std::string& name) {
    if (!io.location && !io.builtin) {
      return failure(at, "'" + name + "' needs '@location' or '@builtin' in an entry point");
    }
    if (io.builtin) {
      BuiltinValue builtin = *io.builtin;
      if (builtin == BuiltinValue::position) {
        bool allowed = (stage == Stage::vertex && !input) || (stage == Stage::fragment && input);
        if (!allowed) return failure(io.position, "'position' is not allowed here");
        if (type->kind != TypeKind::vector || type->count != 4 || type->scalar != ScalarType::f32) {
          return failure(at, "'position' must be a vec4<f32>");
        }
        if (position) return failure(io.position, "'position' is given twice");
        position = true;
      } else {
        if (stage != Stage::vertex || !input) return failure(io.position, "'vertex_index' is a vertex input only");
        if (type->kind != TypeKind::scalar || type->scalar != ScalarType::u32) {
          return failure(at, "'vertex_index' must be a u32");
        }
        if (vertex_index) return failure(io.position, "'vertex_index' is given twice");
        vertex_index = true;
      }
      return {};
    }
    auto scalar = io_scalar(type);
    if (!scalar) return failure(at, "a '@location' value must be an f32, i32 or u32 scalar or vector");
    bool between_stages = (stage == Stage::vertex && !input) || (stage == Stage::fragment && input);
    if (between_stages && *scalar != ScalarKind::f32 && !io.flat) {
      return failure(at, "integer values between stages need '@interpolate(flat)'");
    }
    if (!locations.insert(*io.location).second) {
      return failure(io.position, "location " + std::to_string(*io.location) + " is used twice");
    }
    values.push_back(IoValue{.location = *io.location, .scalar = *scalar,
                             .components = type->kind == TypeKind::vector ? type->count : 1});
    return {};
  }

  Outcome add_value(const IoAttributes& io, const Type* type, SourcePosition at, const std::string& name) {
    if (type->kind == TypeKind::structure) {
      if (io.location || io.builtin) return failure(io.position, "a struct takes its attributes on its members");
      for (const StructMember& member : type->structure->members) {
        if (member.type->kind == TypeKind::structure) {
          return failure(member.position, "entry point structs cannot nest structs");
        }
        TRY(add(member.io, member.type, member.position, member.name));
      }
      return {};
    }
    return add(io, type, at, name);
  }
};

}  // namespace

Outcome Checker::check_entry_point(FunctionDecl& function) {
  Stage stage = *function.stage;
  IoCollector inputs{.stage = stage, .input = true, .values = {}, .locations = {}};
  for (const auto& parameter : function.parameters) {
    TRY(inputs.add_value(parameter->io, parameter->type, parameter->position, parameter->name));
  }
  IoCollector outputs{.stage = stage, .input = false, .values = {}, .locations = {}};
  if (function.return_type->kind != TypeKind::void_type) {
    TRY(outputs.add_value(function.return_io, function.return_type, function.return_syntax->position, "the result"));
  } else if (stage == Stage::vertex) {
    return failure(function.position, "a vertex entry point must return '@builtin(position)'");
  }
  if (stage == Stage::vertex && !outputs.position) {
    return failure(function.position, "a vertex entry point must return '@builtin(position)'");
  }
  auto by_location = [](const IoValue& a, const IoValue& b) { return a.location < b.location; };
  std::ranges::sort(inputs.values, by_location);
  std::ranges::sort(outputs.values, by_location);
  m_module.info.entry_points.push_back(EntryPoint{.name = function.name, .stage = stage,
                                                  .inputs = std::move(inputs.values),
                                                  .outputs = std::move(outputs.values)});
  return {};
}

// ---- The call graph and the summary ------------------------------------------------------------

namespace {

// Calls to functions that write module variables appear only as a whole statement's value, so
// that the order GLSL and HLSL evaluate operands in cannot change what a shader does.
Outcome check_effect_placement(const Expression& expression, bool whole_value) {
  if (const auto* call = std::get_if<CallExpression>(&expression.node)) {
    if (const auto* callee = std::get_if<const FunctionDecl*>(&call->target)) {
      if ((*callee)->writes_module_variables && !whole_value) {
        return failure(expression.position, "a call to '" + (*callee)->name +
                                                "', which writes module variables, must be a whole statement or value");
      }
    }
    for (const auto& argument : call->arguments) TRY(check_effect_placement(*argument, false));
    return {};
  }
  return std::visit(
      [](const auto& node) -> Outcome {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, MemberExpression>) {
          return check_effect_placement(*node.base, false);
        } else if constexpr (std::is_same_v<Node, IndexExpression>) {
          TRY(check_effect_placement(*node.base, false));
          return check_effect_placement(*node.index, false);
        } else if constexpr (std::is_same_v<Node, UnaryExpression>) {
          return check_effect_placement(*node.operand, false);
        } else if constexpr (std::is_same_v<Node, BinaryExpression>) {
          TRY(check_effect_placement(*node.left, false));
          return check_effect_placement(*node.right, false);
        } else {
          return {};
        }
      },
      expression.node);
}

Outcome check_effects_in_block(const Block& block);

Outcome check_effects_in_statement(const Statement& statement) {
  return std::visit(
      [](const auto& node) -> Outcome {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Block>) {
          return check_effects_in_block(node);
        } else if constexpr (std::is_same_v<Node, DeclarationStatement>) {
          if (node.declaration->initializer) return check_effect_placement(*node.declaration->initializer, true);
          return {};
        } else if constexpr (std::is_same_v<Node, AssignmentStatement>) {
          TRY(check_effect_placement(*node.target, false));
          return check_effect_placement(*node.value, !node.op);
        } else if constexpr (std::is_same_v<Node, IncrementStatement>) {
          return check_effect_placement(*node.target, false);
        } else if constexpr (std::is_same_v<Node, CallStatement>) {
          return check_effect_placement(*node.call, true);
        } else if constexpr (std::is_same_v<Node, ReturnStatement>) {
          if (node.value) return check_effect_placement(*node.value, true);
          return {};
        } else {
          TRY(check_effect_placement(*node.condition, true));
          TRY(check_effects_in_block(node.then_block));
          if (node.else_branch) TRY(check_effects_in_statement(*node.else_branch));
          return {};
        }
      },
      statement.node);
}

Outcome check_effects_in_block(const Block& block) {
  for (const auto& statement : block.statements) TRY(check_effects_in_statement(*statement));
  return {};
}

}  // namespace

Outcome Checker::analyse_calls() {
  // Recursion, found by a depth-first walk; WGSL has none, and the writers rely on that to order
  // functions callees first.
  enum class Mark : std::uint8_t { none, active, done };
  std::unordered_map<const FunctionDecl*, Mark> marks;
  auto visit = [&](auto& self, const FunctionDecl* function) -> Outcome {
    marks[function] = Mark::active;
    for (std::size_t i = 0; i < function->callees.size(); ++i) {
      const FunctionDecl* callee = function->callees[i];
      if (marks[callee] == Mark::active) {
        return failure(function->callee_positions[i], "recursion is not allowed: '" + callee->name +
                                                          "' is already being called here");
      }
      if (marks[callee] == Mark::none) TRY(self(self, callee));
    }
    marks[function] = Mark::done;
    return {};
  };
  for (const auto& function : m_module.functions) {
    if (marks[function.get()] == Mark::none) TRY(visit(visit, function.get()));
  }
  // Writes through callees: repeat until nothing changes (the graph has no cycles).
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& function : m_module.functions) {
      if (function->writes_module_variables) continue;
      for (const FunctionDecl* callee : function->callees) {
        if (callee->writes_module_variables) {
          function->writes_module_variables = true;
          changed = true;
          break;
        }
      }
    }
  }
  for (const auto& function : m_module.functions) TRY(check_effects_in_block(function->body));
  return {};
}

Outcome Checker::run() {
  for (auto& declaration : m_module.structs) {
    TRY(check_declared_name(declaration->position, declaration->name));
    if (!m_module_names.emplace(declaration->name, declaration.get()).second) {
      return failure(declaration->position, "'" + declaration->name + "' is already declared");
    }
  }
  for (auto& declaration : m_module.globals) {
    TRY(check_declared_name(declaration->position, declaration->name));
    if (!m_module_names.emplace(declaration->name, declaration.get()).second) {
      return failure(declaration->position, "'" + declaration->name + "' is already declared");
    }
  }
  for (auto& declaration : m_module.functions) {
    TRY(check_declared_name(declaration->position, declaration->name));
    if (!m_module_names.emplace(declaration->name, declaration.get()).second) {
      return failure(declaration->position, "'" + declaration->name + "' is already declared");
    }
  }
  for (auto& declaration : m_module.structs) TRY(check_struct(*declaration));
  for (auto& declaration : m_module.globals) TRY(check_global(*declaration));
  for (auto& function : m_module.functions) TRY(check_signature(*function));
  for (auto& function : m_module.functions) TRY(check_body(*function));
  TRY(analyse_calls());

  std::set<std::pair<std::uint32_t, std::uint32_t>> bindings;
  for (auto& declaration : m_module.globals) {
    if (!declaration->group) continue;
    if (!bindings.insert({*declaration->group, *declaration->binding}).second) {
      return failure(declaration->position, "@group(" + std::to_string(*declaration->group) + ") @binding(" +
                                                std::to_string(*declaration->binding) + ") is used twice");
    }
  }
  for (auto& function : m_module.functions) {
    if (function->stage) TRY(check_entry_point(*function));
  }

  // What each entry point reaches.
  auto reach = [](const FunctionDecl* entry) {
    std::vector<const FunctionDecl*> functions{entry};
    for (std::size_t i = 0; i < functions.size(); ++i) {
      for (const FunctionDecl* callee : functions[i]->callees) {
        if (std::ranges::find(functions, callee) == functions.end()) functions.push_back(callee);
      }
    }
    return functions;
  };
  std::vector<Resource> resources;
  for (auto& declaration : m_module.globals) {
    if (!declaration->group) continue;
    Resource resource{.group = *declaration->group, .binding = *declaration->binding, .kind = {},
                      .name = declaration->name, .min_binding_size = 0};
    if (declaration->type->kind == TypeKind::structure) {
      resource.kind = ResourceKind::uniform_buffer;
      resource.min_binding_size = declaration->type->structure->size;
    } else {
      resource.kind = declaration->type->kind == TypeKind::texture_2d ? ResourceKind::texture_2d_float
                                                                      : ResourceKind::sampler;
    }
    for (auto& function : m_module.functions) {
      if (!function->stage) continue;
      for (const FunctionDecl* reached : reach(function.get())) {
        if (std::ranges::find(reached->globals, declaration.get()) == reached->globals.end()) continue;
        (*function->stage == Stage::vertex ? resource.used_by_vertex : resource.used_by_fragment) = true;
      }
    }
    resources.push_back(std::move(resource));
  }
  std::ranges::sort(resources, [](const Resource& a, const Resource& b) {
    return std::pair(a.group, a.binding) < std::pair(b.group, b.binding);
  });
  m_module.info.resources = std::move(resources);

  for (auto& function : m_module.functions) {
    if (function->stage != Stage::vertex) continue;
    for (const FunctionDecl* reached : reach(function.get())) {
      if (reached->implicit_derivatives) {
        return failure(*reached->implicit_derivatives,
                       "textureSample is only allowed in fragment shaders (it is reached from '" + function->name + "')");
      }
    }
  }
  return {};
}

Outcome check_module(Module& module) { return Checker(module).run(); }

}  // namespace gpu::wgsl
