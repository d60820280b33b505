// The checker's module scope: names, types and layouts, attributes, module declarations, and
// the order of the whole check. Function bodies are checked in statements.cpp, expressions in
// expressions.cpp, entry points and what each reaches in entry_points.cpp.
#include "platform/gpu/wgsl/checker.hpp"

#include "platform/gpu/wgsl/constants.hpp"

#include "platform/base/try.hpp"

#include <algorithm>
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
// Matching is exact and case-sensitive: "NULL" and "null" are both listed, while "Null" remains a
// usable name.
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
// resolve_type uses this list to tell two errors apart. A name listed here that it has no branch
// for, such as f16 or mat4x4f, is "not supported", while a name missing from the list is looked up
// among the declarations and may be "unknown".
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

// The array length is deduced from the argument, so lists of different sizes share this linear
// search.
template <std::size_t N> bool contains(const std::string_view (&words)[N], std::string_view name) {
  return std::ranges::find(words, name) != std::end(words);
}

}  // namespace

bool is_predeclared_type_name(std::string_view name) { return contains(predeclared_types, name); }
bool is_reserved_word(std::string_view name) { return contains(keywords, name) || contains(reserved_words, name); }

// Tests the name against the word lists only. Clashes with other declarations are for the caller
// to find, as run does for module names and check_struct for members.
Outcome check_declared_name(SourcePosition at, const std::string& name) {
  if (is_reserved_word(name)) return failure(at, "'" + name + "' is a reserved word");
  if (is_predeclared_type_name(name)) {
    return failure(at, "'" + name + "' is a predeclared type and cannot be declared again");
  }
  return {};
}

// Looks at the outermost kind only and leaves out textures and samplers. Arrays count as
// constructible, so a place that forbids them, such as a struct member, needs its own test.
bool is_constructible(const Type* type) {
  return type->kind == TypeKind::scalar || type->kind == TypeKind::vector || type->kind == TypeKind::array ||
         type->kind == TypeKind::structure;
}


// Searches from the innermost scope outwards, so an inner declaration hides an outer one of the
// same name. Null means no local has the name, and module names are then a separate lookup.
const VariableDecl* Checker::find_local(std::string_view name) const {
  for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
    for (const VariableDecl* declaration : *scope) {
      if (declaration->name == name) return declaration;
    }
  }
  return nullptr;
}

// The returned pointer refers to the entry inside m_module_names, not to a copy. Null means the
// module declares no such name.
const ModuleName* Checker::find_module_name(std::string_view name) const {
  auto found = m_module_names.find(std::string(name));
  return found == m_module_names.end() ? nullptr : &found->second;
}

// Records that the function being checked uses a module-scope variable. The list keeps the order
// of first use and holds a variable once, however often it is mentioned.
void Checker::note_global(const VariableDecl* declaration) {
  // There is no current function while a struct or global is being checked, because check_struct
  // and check_global clear m_function, so such uses are not recorded.
  if (!m_function || !declaration->module_scope) return;
  if (std::ranges::find(m_function->globals, declaration) == m_function->globals.end()) {
    m_function->globals.push_back(declaration);
  }
}

// ---- Types and layouts -------------------------------------------------------------------------

namespace {

// Counted in elements. The largest element allowed in an array is a 16-byte vector, so an array
// holds at most 1024 * 16 = 16384 bytes.
constexpr std::uint32_t max_array_length = 1024;
constexpr std::uint32_t max_struct_size = 16384;

// Both values are in bytes, and the defaults are those of a 32-bit scalar.
struct Layout {
  std::uint32_t align = 4, size = 4;
};

// A structure's numbers are read from its declaration, so check_struct must have finished with it
// before it is asked about here.
Layout layout_of(const Type* type) {
  switch (type->kind) {
    case TypeKind::vector:
      // A three-component vector aligns to 16 but occupies 12, so a following f32 can sit directly
      // behind it at byte 12.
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

// Splits a short vector name into its parts: "vec3f" gives width 3 and f32. The width means
// something only when a scalar type is returned, since "vec3h" sets it to 3 and still yields
// nullopt.
std::optional<ScalarType> vector_alias(std::string_view name, std::uint32_t& width) {
  // The length test comes first so that indexing characters 3 and 4 stays inside the view.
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

// Shared by array lengths and by the location, group and binding attributes; the text in what
// becomes the subject of the error message.
Checked<std::uint32_t> Checker::constant_u32(const Expression& const_expression, std::string_view what) {
  // Checking writes the type and the folded constant into the expression node, so constness is
  // dropped here. The node must therefore belong to a module that is itself modifiable.
  auto& expression = const_cast<Expression&>(const_expression);
  TRY(check_expression(expression));
  // Refuses a value not known at check time, and also constants of the wrong shape, such as a
  // vector, a bool or a float.
  if (!expression.constant || expression.type->kind != TypeKind::scalar || !is_integer(expression.type->scalar)) {
    return failure(expression.position, std::string(what) + " must be a constant integer");
  }
  std::int64_t value = expression.constant->components[0].integer;
  // The value is held in 64 bits, so it can be tested before it is narrowed: -1 and 4294967296 are
  // refused, 4294967295 passes.
  if (value < 0 || value > 0xffffffffLL) {
    return failure(expression.position, std::string(what) + " must be between 0 and 4294967295");
  }
  return static_cast<std::uint32_t>(value);
}

// Template arguments arrive as expressions, so a type argument must be an identifier node. That
// identifier can carry a template list of its own, which is how array<vec2<f32>, 4> resolves from
// the inside out through resolve_type.
Checked<const Type*> Checker::type_argument(const Expression& expression) {
  const auto* identifier = std::get_if<IdentifierExpression>(&expression.node);
  if (!identifier) return failure(expression.position, "expected a type");
  return resolve_type(identifier->name);
}

// Turns a written type name into a type taken from m_types. The branches test the name in turn,
// and each one checks its own template list before using an argument.
Checked<const Type*> Checker::resolve_type(const TemplatedName& name) {
  const std::string& text = name.name;
  auto no_template = [&]() -> Outcome {
    if (name.has_template) return failure(name.position, "'" + text + "' takes no template list");
    return {};
  };
  // Predeclared names are never looked up among the declarations, which works because
  // check_declared_name refuses to declare them.
  if (!is_predeclared_type_name(text)) {
    // Locals come before module names, so a local variable named like a struct hides the struct,
    // and using the name as a type is then an error.
    if (find_local(text)) return failure(name.position, "'" + text + "' is a value, not a type");
    if (const ModuleName* entry = find_module_name(text)) {
      if (auto* declaration = std::get_if<StructDecl*>(entry)) {
        TRY(no_template());
        // Checks the struct on demand, so it may be declared after its first use and its layout is
        // complete before the type is handed out. A struct that contains itself is also caught
        // through this call.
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
    // The width comes from the digit in the name: for "vec3", '3' - '0' is 3.
    return m_types.vector(element->scalar, static_cast<std::uint32_t>(text[3] - '0'));
  }
  if (text == "array") {
    if (!name.has_template || name.arguments.empty()) {
      return failure(name.position, "'array' needs an element type and a length");
    }
    if (name.arguments.size() == 1) return failure(name.position, "runtime-sized arrays are not supported");
    if (name.arguments.size() != 2) return failure(name.position, "'array' takes an element type and a length");
    const Type* element = TRY(type_argument(*name.arguments[0]));
    // Rules out arrays of arrays, structs, textures and samplers, so an array has a single level
    // of elements.
    if (!is_scalar_or_vector(element)) {
      return failure(name.arguments[0]->position, "arrays of " + type_name(element) + " are not supported");
    }
    // constant_u32 has already refused negative and non-constant lengths, leaving only zero and
    // the upper bound to test.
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
    // Compares pointers, which relies on m_types giving the same pointer for the same scalar type
    // each time.
    if (sample != m_types.scalar(ScalarType::f32)) {
      return failure(name.arguments[0]->position, "texture_2d<" + type_name(sample) + "> is not supported");
    }
    return m_types.texture_2d();
  }
  if (text == "sampler") {
    TRY(no_template());
    return m_types.sampler();
  }
  // Reached by predeclared names without a branch above, such as f16, vec2h or mat4x4.
  return failure(name.position, "the type '" + text + "' is not supported");
}

// ---- Attributes --------------------------------------------------------------------------------

Checked<ParsedAttributes> read_attributes(Checker& checker, const std::vector<Attribute>& attributes,
                                                 std::initializer_list<std::string_view> allowed) {
  // An attribute that is not given leaves its field at the default, so callers test the optional
  // fields to learn what was written.
  ParsedAttributes result;
  std::set<std::string> seen;
  for (const Attribute& attribute : attributes) {
    const std::string& name = attribute.name;
    static constexpr std::string_view known[] = {
        "location", "builtin", "interpolate", "group", "binding", "vertex", "fragment", "compute",
        "invariant", "align", "size", "id", "workgroup_size", "must_use"};
    // Three tests run in this order: is the attribute known, is it allowed here, is it new. A
    // misspelt name is thus called unknown rather than misplaced.
    if (!contains(known, name) && name != "diagnostic") {
      return failure(attribute.position, "unknown attribute '@" + name + "'");
    }
    if (std::ranges::find(allowed, name) == allowed.end()) {
      // Features the checker does not support get their own message, even where WGSL would allow
      // the attribute. "Not allowed here" is left for supported attributes in the wrong place.
      if (name == "compute" || name == "workgroup_size") {
        return failure(attribute.position, "compute shaders are not supported");
      }
      if (name == "invariant" || name == "align" || name == "size" || name == "id" || name == "must_use" ||
          name == "diagnostic") {
        return failure(attribute.position, "the attribute '@" + name + "' is not supported");
      }
      return failure(attribute.position, "the attribute '@" + name + "' is not allowed here");
    }
    // insert reports false when the name is already in the set, which makes a repeated attribute
    // an error whatever its arguments are.
    if (!seen.insert(name).second) return failure(attribute.position, "'@" + name + "' is given twice");
    // Accepts a count from low to high inclusive. The message adapts: (1, 1) reads "takes 1
    // argument" and (1, 2) reads "takes 1 or 2 arguments".
    auto arguments = [&](std::size_t low, std::size_t high) -> Outcome {
      if (attribute.arguments.size() < low || attribute.arguments.size() > high) {
        return failure(attribute.position, "'@" + name + "' takes " +
                                               (low == high ? std::to_string(low) : std::to_string(low) + " or " +
                                                                                        std::to_string(high)) +
                                               (high == 1 ? " argument" : " arguments"));
      }
      return {};
    };
    // Reads an argument as a bare name without evaluating it, so position in @builtin(position) is
    // never looked up as a variable. The index is not checked, so arguments() must run first.
    auto word = [&](std::size_t index) -> Checked<std::string> {
      const auto* identifier = std::get_if<IdentifierExpression>(&attribute.arguments[index]->node);
      if (!identifier || identifier->name.has_template) {
        return failure(attribute.arguments[index]->position, "expected a name");
      }
      return identifier->name.name;
    };
    if (name == "vertex" || name == "fragment") {
      TRY(arguments(0, 0));
      // A repeated @vertex was already refused above, so this catches @vertex together with
      // @fragment.
      if (result.stage) return failure(attribute.position, "a function has at most one stage attribute");
      result.stage = name == "vertex" ? Stage::vertex : Stage::fragment;
    } else if (name == "location") {
      TRY(arguments(1, 1));
      result.io.location = TRY(checker.constant_u32(*attribute.arguments[0], "a location"));
      // Kept so that a later error about this input or output can point at the attribute.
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
      // The sampling word is checked but not stored: flat, flat with first and flat with either
      // all end up as flat = true.
      if (kind == "flat" && (sampling.empty() || sampling == "first" || sampling == "either")) {
        result.io.flat = true;
      } else if (kind == "perspective" && (sampling.empty() || sampling == "center")) {
        result.io.flat = false;
      } else {
        return failure(attribute.position, "this interpolation is not supported; use flat or perspective");
      }
    }
  }
  // Tested after the loop so that the attributes may come in either order: @interpolate before
  // @location is fine.
  if (seen.contains("interpolate") && !result.io.location) {
    return failure(attributes.front().position, "'@interpolate' needs '@location'");
  }
  if (result.io.location && result.io.builtin) {
    return failure(result.io.position, "'@location' and '@builtin' do not go together");
  }
  return result;
}

// Resolves the member types and computes offsets, size and alignment. It runs once per struct,
// whether called from run or earlier from resolve_type, and the state field remembers how far it
// has come.
Outcome Checker::check_struct(StructDecl& declaration) {
  if (declaration.state == StructDecl::State::checked) return {};
  // Meeting a struct still in progress means a cycle. If A holds a B and B holds an A, checking A
  // resolves B, which resolves A again and arrives here.
  if (declaration.state == StructDecl::State::checking) {
    return failure(declaration.position, "the struct '" + declaration.name + "' contains itself");
  }
  declaration.state = StructDecl::State::checking;
  // Member types resolve at module scope, whatever scope asked for this struct first.
  auto saved_scopes = std::exchange(m_scopes, {});
  // With no current function, nothing met while checking the members is recorded as used by the
  // function that happened to ask for the struct.
  auto* saved_function = std::exchange(m_function, nullptr);
  auto restore = [&] {
    m_scopes = std::move(saved_scopes);
    m_function = saved_function;
  };
  // The work sits in a lambda so that an early return from TRY leaves only the lambda, and restore
  // still runs afterwards.
  auto body = [&]() -> Outcome {
    std::uint32_t offset = 0, align = 1;
    for (std::size_t i = 0; i < declaration.members.size(); ++i) {
      StructMember& member = declaration.members[i];
      TRY(check_declared_name(member.position, member.name));
      // Compares with the earlier members only, so the error points at the second of two equal
      // names.
      for (std::size_t j = 0; j < i; ++j) {
        if (declaration.members[j].name == member.name) {
          return failure(member.position, "the member '" + member.name + "' is declared twice");
        }
      }
      member.type = TRY(resolve_type(member.type_syntax));
      // Must be tested apart from is_constructible, which accepts arrays.
      if (member.type->kind == TypeKind::array) {
        return failure(member.type_syntax.position, "arrays in structs are not supported");
      }
      if (!is_constructible(member.type)) {
        return failure(member.type_syntax.position, "a struct member cannot be a " + type_name(member.type));
      }
      auto attributes = TRY(read_attributes(*this, member.attributes, {"location", "builtin", "interpolate"}));
      member.io = attributes.io;
      Layout layout = layout_of(member.type);
      // Rounds the offset up to the member's alignment. For the members f32, vec3f, f32 the
      // offsets are 0, 16 and 28: 4 rounds up to 16, and 16 + 12 = 28 is already a multiple of 4.
      offset = (offset + layout.align - 1) / layout.align * layout.align;
      member.offset = offset;
      member.size = layout.size;
      member.align = layout.align;
      offset += layout.size;
      align = std::max(align, layout.align);
    }
    declaration.align = align;
    // Rounds the size up to the largest member alignment. A vec2f followed by an f32 ends at byte
    // 12 with alignment 8, so the size becomes 16.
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
  // The saved scopes and function are back in place before an error is passed on. The state
  // becomes checked only on success.
  TRY(std::move(outcome));
  declaration.state = StructDecl::State::checked;
  return {};
}

// ---- Module declarations -----------------------------------------------------------------------

Outcome Checker::check_global(VariableDecl& declaration) {
  // Works like check_struct: a finished global returns at once, and one met again while in
  // progress refers to itself, directly or through another global.
  if (declaration.state == VariableDecl::State::checked) return {};
  if (declaration.state == VariableDecl::State::checking) {
    return failure(declaration.position, "'" + declaration.name + "' refers to itself");
  }
  declaration.state = VariableDecl::State::checking;
  // The initializer and type must see module scope only, so the caller's locals and current
  // function are put aside until the lambda below has returned.
  auto saved_scopes = std::exchange(m_scopes, {});
  auto* saved_function = std::exchange(m_function, nullptr);
  auto outcome = [&]() -> Outcome {
    // A module constant follows the same path as a local one, with no local scopes and no current
    // function in place.
    if (declaration.kind == VariableKind::constant) return check_local(declaration);
    auto attributes = TRY(read_attributes(*this, declaration.attributes, {"group", "binding"}));
    // An empty string stands for a 'var' written without an address space, which is valid only for
    // textures and samplers.
    std::string space = declaration.address_space_syntax.value_or("");
    SourcePosition space_at = declaration.address_space_position;
    if (space == "storage") return failure(space_at, "storage buffers are not supported");
    if (space == "workgroup") return failure(space_at, "workgroup variables are not supported");
    if (space == "function") return failure(space_at, "'function' variables belong inside functions");
    if (!space.empty() && space != "private" && space != "uniform") {
      return failure(space_at, "unknown address space '" + space + "'");
    }
    // The type is resolved before the address space is judged, because whether a space is required
    // depends on the type.
    if (declaration.type_syntax) declaration.type = TRY(resolve_type(*declaration.type_syntax));
    // False when no type was written, so a plain 'var' without type and space gets the address
    // space error below.
    bool handle = declaration.type && (declaration.type->kind == TypeKind::texture_2d ||
                                       declaration.type->kind == TypeKind::sampler);
    if (space.empty() && !handle) {
      return failure(declaration.position,
                     "a module-scope 'var' needs an address space, as in var<private>, or a texture or sampler type");
    }
    if (!space.empty() && handle) {
      return failure(space_at, "textures and samplers take no address space");
    }
    // From here there are two paths: resources, which are bound from outside and have no
    // initializer, and private variables, which may have one.
    bool resource = space == "uniform" || handle;
    if (resource) {
      declaration.space = handle ? AddressSpace::handle : AddressSpace::uniform;
      // Both are required, which lets run read the binding of a global as soon as it sees that the
      // group is set.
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
        // Looks at the direct members only. Nested structs are refused, so there is no deeper
        // level to visit, and bool is refused although it is a scalar.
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
    // The space can only be private at this point: the other names were refused above, and uniform
    // took the resource path.
    declaration.space = AddressSpace::private_space;
    if (declaration.initializer) {
      TRY(check_expression(*declaration.initializer));
      TRY(check_value(*declaration.initializer, ValueUse::declaration));
      // Asked after check_expression, which fills in the constant; a call or variable that does
      // not fold leaves it empty.
      if (!declaration.initializer->constant) {
        return failure(declaration.initializer->position,
                       "the initializer of a 'var<private>' must be a constant expression");
      }
      // A written type wins, and the initializer is converted to it. Otherwise the literal is
      // first made concrete and the variable takes its type, so var<private> x = 1; becomes an
      // i32.
      if (declaration.type) {
        TRY(convert(*declaration.initializer, declaration.type, "the initializer"));
      } else {
        TRY(concretize(*declaration.initializer));
        declaration.type = declaration.initializer->type;
      }
    }
    // Reached without a type only when neither a type nor an initializer was written.
    if (!declaration.type) return failure(declaration.position, "'" + declaration.name + "' needs a type");
    if (!is_constructible(declaration.type)) {
      return failure(declaration.position, "a private variable cannot hold a " + type_name(declaration.type));
    }
    return {};
  }();
  // Runs on failure as well as on success, since the lambda's early returns end at the call above.
  m_scopes = std::move(saved_scopes);
  m_function = saved_function;
  TRY(std::move(outcome));
  declaration.state = VariableDecl::State::checked;
  return {};
}

// Registers the module's names first and checks the declarations afterwards, so a declaration can
// refer to one that comes later in the source. The first error ends the check and is returned.
Outcome Checker::run() {
  for (auto& declaration : m_module.structs) {
    TRY(check_declared_name(declaration->position, declaration->name));
    // Structs, globals and functions share one map, so a function cannot reuse the name of a
    // struct. emplace leaves the first entry in place and reports false for the second.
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
  // Some of these may already be done, because resolve_type checks a struct on first use; the
  // state field turns the repeated call into a quick return.
  for (auto& declaration : m_module.structs) TRY(check_struct(*declaration));
  for (auto& declaration : m_module.globals) TRY(check_global(*declaration));
  // Signatures are finished for the whole module before a body is looked at, so a body can call a
  // function declared further down.
  for (auto& function : m_module.functions) TRY(check_signature(*function));
  for (auto& function : m_module.functions) TRY(check_body(*function));
  TRY(analyse_calls());

  // Holds (group, binding) pairs. They must be unique across the module, even when two globals are
  // used by different entry points.
  std::set<std::pair<std::uint32_t, std::uint32_t>> bindings;
  for (auto& declaration : m_module.globals) {
    // Only resources have a group; private variables and constants are skipped.
    if (!declaration->group) continue;
    if (!bindings.insert({*declaration->group, *declaration->binding}).second) {
      return failure(declaration->position, "@group(" + std::to_string(*declaration->group) + ") @binding(" +
                                                std::to_string(*declaration->binding) + ") is used twice");
    }
  }
  // A function without a stage attribute is an ordinary helper and needs no entry point check.
  // This waits until analyse_calls has succeeded.
  for (auto& function : m_module.functions) {
    if (function->stage) TRY(check_entry_point(*function));
  }

  return summarise();
}

// The Checker lives for this one call. Types, offsets and states are written into the module
// itself, so the module must be modifiable, and after a failure it may be only partly filled in.
Outcome check_module(Module& module) { return Checker(module).run(); }

}  // namespace gpu::wgsl
