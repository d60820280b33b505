/*
 * Keeps one shared object per distinct type and answers questions about types. The TypeTable
 * factories go through intern(), so within one table equal types have the same address and can be
 * compared by pointer. The free functions sort scalars and types into families and spell types and
 * operators as text.
 */
#include "platform/gpu/wgsl/syntax.hpp"

namespace gpu::wgsl {

// Searches for a type that agrees in all five fields and adds one if there is none. Element and
// structure are compared by address, so an array's element has to come from the same table, and
// two structures with identical members remain different types. The pointers are handed out, so
// m_types must keep its elements in place as it grows.
const Type* TypeTable::intern(const Type& wanted) {
  for (const Type& type : m_types) {
    if (type.kind == wanted.kind && type.scalar == wanted.scalar && type.count == wanted.count &&
        type.element == wanted.element && type.structure == wanted.structure) {
      return &type;
    }
  }
  return &m_types.emplace_back(wanted);
}

const Type* TypeTable::void_type() { return intern({.kind = TypeKind::void_type}); }
const Type* TypeTable::scalar(ScalarType scalar) { return intern({.kind = TypeKind::scalar, .scalar = scalar}); }
const Type* TypeTable::vector(ScalarType scalar, std::uint32_t width) {
  return intern({.kind = TypeKind::vector, .scalar = scalar, .count = width});
}
const Type* TypeTable::array(const Type* element, std::uint32_t count) {
  return intern({.kind = TypeKind::array, .count = count, .element = element});
}
const Type* TypeTable::structure(const StructDecl* declaration) {
  return intern({.kind = TypeKind::structure, .structure = declaration});
}
const Type* TypeTable::texture_2d() { return intern({.kind = TypeKind::texture_2d, .scalar = ScalarType::f32}); }
const Type* TypeTable::sampler() { return intern({.kind = TypeKind::sampler}); }

// Keeps the shape and swaps the innermost scalar: array<vec2<abstract-int>, 3> with f32 becomes
// array<vec2<f32>, 3>. The recursion follows array elements, and types that are not scalars,
// vectors or arrays come back unchanged.
const Type* TypeTable::with_scalar(const Type* shape, ScalarType scalar) {
  switch (shape->kind) {
    case TypeKind::scalar: return this->scalar(scalar);
    case TypeKind::vector: return vector(scalar, shape->count);
    case TypeKind::array: return array(with_scalar(shape->element, scalar), shape->count);
    default: return shape;
  }
}

bool is_abstract(ScalarType scalar) {
  return scalar == ScalarType::abstract_int || scalar == ScalarType::abstract_float;
}
// Abstract scalars count with their family, so an unsuffixed 1 is an integer just like 1i and 1u.
// A boolean is neither integer nor float.
bool is_integer(ScalarType scalar) {
  return scalar == ScalarType::abstract_int || scalar == ScalarType::i32 || scalar == ScalarType::u32;
}
bool is_float(ScalarType scalar) { return scalar == ScalarType::abstract_float || scalar == ScalarType::f32; }

bool is_scalar_or_vector(const Type* type) {
  return type->kind == TypeKind::scalar || type->kind == TypeKind::vector;
}

// Strips array layers first, so array<vec2<f32>, 3> gives f32. A texture gives nothing although
// its scalar field is set, because its kind is tested first.
std::optional<ScalarType> leaf_scalar(const Type* type) {
  while (type->kind == TypeKind::array) type = type->element;
  if (is_scalar_or_vector(type)) return type->scalar;
  return std::nullopt;
}

// A structure has no leaf scalar and so counts as free of abstract types; its members are not
// looked at.
bool contains_abstract(const Type* type) {
  auto scalar = leaf_scalar(type);
  return scalar && is_abstract(*scalar);
}

namespace {
const char* scalar_name(ScalarType scalar) {
  switch (scalar) {
    case ScalarType::boolean: return "bool";
    case ScalarType::abstract_int: return "abstract-int";
    case ScalarType::abstract_float: return "abstract-float";
    case ScalarType::i32: return "i32";
    case ScalarType::u32: return "u32";
    case ScalarType::f32: return "f32";
  }
  // Reached for a value outside the enumeration. With no default case above, a compiler can warn
  // when a new enumerator is left out.
  return "?";
}
}  // namespace

// Recurses through array elements, giving text such as "array<vec2<f32>, 3>".
std::string type_name(const Type* type) {
  switch (type->kind) {
    case TypeKind::void_type: return "no value";
    case TypeKind::scalar: return scalar_name(type->scalar);
    case TypeKind::vector:
      return "vec" + std::to_string(type->count) + "<" + scalar_name(type->scalar) + ">";
    case TypeKind::array:
      return "array<" + type_name(type->element) + ", " + std::to_string(type->count) + ">";
    case TypeKind::structure: return type->structure->name;
    case TypeKind::texture_2d: return "texture_2d<f32>";
    case TypeKind::sampler: return "sampler";
  }
  return "?";
}

// Writer::binary() pastes these into the generated source, so each spelling it uses there has to
// mean the same in GLSL and HLSL as in WGSL.
const char* operator_text(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::add: return "+";
    case BinaryOperator::subtract: return "-";
    case BinaryOperator::multiply: return "*";
    case BinaryOperator::divide: return "/";
    case BinaryOperator::remainder: return "%";
    case BinaryOperator::bit_and: return "&";
    case BinaryOperator::bit_or: return "|";
    case BinaryOperator::bit_xor: return "^";
    case BinaryOperator::shift_left: return "<<";
    case BinaryOperator::shift_right: return ">>";
    case BinaryOperator::logical_and: return "&&";
    case BinaryOperator::logical_or: return "||";
    case BinaryOperator::equal: return "==";
    case BinaryOperator::not_equal: return "!=";
    case BinaryOperator::less: return "<";
    case BinaryOperator::less_equal: return "<=";
    case BinaryOperator::greater: return ">";
    case BinaryOperator::greater_equal: return ">=";
  }
  return "?";
}

}  // namespace gpu::wgsl
