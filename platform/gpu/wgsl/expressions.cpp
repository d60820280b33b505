// Expressions: names, calls (constructors, conversions, built-in and user functions), members,
// swizzles, indexing and operators, with WGSL's automatic conversions of abstract numbers and
// the folding of constant expressions.
#include "platform/gpu/wgsl/checker.hpp"

#include "platform/gpu/wgsl/constants.hpp"

#include "platform/base/try.hpp"

#include <algorithm>

namespace gpu::wgsl {

// Exact, case-sensitive scan of a small table; an unknown name gives nullopt. check_identifier and
// check_call ask here only after locals and module-scope names, so a shader may declare its own
// `min` and that declaration wins over the built-in one.
std::optional<BuiltinFunction> builtin_function(std::string_view name) {
  static constexpr std::pair<std::string_view, BuiltinFunction> table[] = {
      {"abs", BuiltinFunction::abs},
      {"min", BuiltinFunction::min},
      {"max", BuiltinFunction::max},
      {"clamp", BuiltinFunction::clamp},
      {"floor", BuiltinFunction::floor},
      {"ceil", BuiltinFunction::ceil},
      {"fract", BuiltinFunction::fract},
      {"trunc", BuiltinFunction::trunc},
      {"sqrt", BuiltinFunction::sqrt},
      {"pow", BuiltinFunction::pow},
      {"exp", BuiltinFunction::exp},
      {"exp2", BuiltinFunction::exp2},
      {"log", BuiltinFunction::log},
      {"log2", BuiltinFunction::log2},
      {"sin", BuiltinFunction::sin},
      {"cos", BuiltinFunction::cos},
      {"step", BuiltinFunction::step},
      {"smoothstep", BuiltinFunction::smoothstep},
      {"mix", BuiltinFunction::mix},
      {"dot", BuiltinFunction::dot},
      {"length", BuiltinFunction::length},
      {"distance", BuiltinFunction::distance},
      {"normalize", BuiltinFunction::normalize},
      {"sign", BuiltinFunction::sign},
      {"saturate", BuiltinFunction::saturate},
      {"all", BuiltinFunction::all},
      {"any", BuiltinFunction::any},
      {"select", BuiltinFunction::select},
      {"textureSample", BuiltinFunction::texture_sample},
      {"textureSampleLevel", BuiltinFunction::texture_sample_level},
      {"textureLoad", BuiltinFunction::texture_load},
      {"textureDimensions", BuiltinFunction::texture_dimensions},
  };
  for (auto [text, function] : table) {
    if (text == name) return function;
  }
  return std::nullopt;
}

namespace {

// Compares everything but the scalar at the leaves: a vec3 of abstract ints matches vec3<f32>,
// while vec2 against vec3 does not. Arrays recurse into their elements. Structs, textures,
// samplers and void give false even against themselves, so convert accepts those only when the two
// type pointers are equal.
bool same_shape(const Type* a, const Type* b) {
  if (a->kind != b->kind) return false;
  if (a->kind == TypeKind::vector) return a->count == b->count;
  if (a->kind == TypeKind::array) return a->count == b->count && same_shape(a->element, b->element);
  return a->kind == TypeKind::scalar;
}

// Only abstract scalars convert by themselves, and only one way: an abstract int may become i32,
// u32, f32 or abstract float, an abstract float only f32. So `2` fits a float slot, `2.5` never
// fits an i32, and an i32 never turns into f32. Equal types also give false; convert has dealt
// with those before asking.
bool converts_automatically(ScalarType from, ScalarType to) {
  if (from == ScalarType::abstract_int) {
    return to == ScalarType::i32 || to == ScalarType::u32 || to == ScalarType::f32 || to == ScalarType::abstract_float;
  }
  return from == ScalarType::abstract_float && to == ScalarType::f32;
}

// Anything that is not a vector counts as one component, arrays and structs included, so callers
// test is_scalar_or_vector first.
std::uint32_t width_of(const Type* type) { return type->kind == TypeKind::vector ? type->count : 1; }

// check_constructor reads the width from the fourth character of names accepted here, so a name
// added to this list needs its digit in that place.
bool is_vector_name(std::string_view name) { return name == "vec2" || name == "vec3" || name == "vec4"; }

}  // namespace

// ---- Conversions -------------------------------------------------------------------------------

Outcome Checker::convert(Expression& expression, const Type* target, std::string_view context) {
  if (expression.type == target) return {};
  // same_shape leaves only scalars, vectors and arrays built from them, which is what the two
  // leaf_scalar dereferences below depend on.
  if (same_shape(expression.type, target) && contains_abstract(expression.type)) {
    ScalarType from = *leaf_scalar(expression.type);
    ScalarType to = *leaf_scalar(target);
    if (converts_automatically(from, to)) {
      if (!expression.constant) return failure(expression.position, "an abstract value must be constant");
      // The constant is converted before the type changes, so a value that convert_constant
      // refuses leaves the expression as it was. Constant and type have to move together, because
      // later folding reads both.
      expression.constant =
          TRY(convert_constant(*expression.constant, target, Conversion::automatic, expression.position, m_types));
      expression.type = target;
      return {};
    }
  }
  return failure(expression.position, std::string(context) + ": expected " + type_name(target) + ", found " +
                                          type_name(expression.type));
}

// Settles an abstract value that no context has typed: abstract ints become i32, abstract floats
// f32, with the shape kept, so a vec3 of abstract ints turns into vec3<i32>. Concrete types and
// types without a leaf scalar pass through unchanged.
Outcome Checker::concretize(Expression& expression) {
  auto scalar = leaf_scalar(expression.type);
  if (!scalar || !is_abstract(*scalar)) return {};
  ScalarType concrete = *scalar == ScalarType::abstract_int ? ScalarType::i32 : ScalarType::f32;
  return convert(expression, m_types.with_scalar(expression.type, concrete), "this value");
}

// Refuses types that cannot stand where a value is needed. It must run after check_expression,
// since it reads the type and, for arrays, the call target set there. Structs, scalars and vectors
// pass.
Outcome Checker::check_value(Expression& expression, ValueUse use) {
  switch (expression.type->kind) {
    case TypeKind::void_type: return failure(expression.position, "this call returns no value");
    case TypeKind::texture_2d:
    case TypeKind::sampler:
      return failure(expression.position, "textures and samplers can only be passed to texture functions");
    case TypeKind::array: {
      // An array passes only as a declaration's initializer, and only if it is a constructor call
      // or a constant. `let a = array(1, x);` is accepted; copying an array held in a var is not,
      // nor is a user function that returns one, because its target is a FunctionDecl and not a
      // ConstructorTarget.
      const auto* call = std::get_if<CallExpression>(&expression.node);
      bool constructed = call && std::holds_alternative<ConstructorTarget>(call->target);
      if (use == ValueUse::declaration && (constructed || expression.constant)) return {};
      return failure(expression.position,
                     "array values are only supported as the initializer of a declaration; index the array instead");
    }
    default: return {};
  }
}

// Finds the scalar type shared by the operands in a first pass and converts them to it in a
// second, leaving each operand's shape alone. In `v * 2` with v a vec3<f32>, the 2 becomes an f32
// scalar, not a vector. Callers that need equal shapes compare the types afterwards.
Checked<ScalarType> Checker::unify_scalars(std::vector<Expression*> operands, SourcePosition at, std::string_view what) {
  std::optional<ScalarType> concrete;
  bool abstract_float = false;
  for (Expression* operand : operands) {
    auto scalar = leaf_scalar(operand->type);
    if (!scalar) {
      return failure(operand->position, std::string(what) + " cannot take a " + type_name(operand->type));
    }
    if (!is_abstract(*scalar)) {
      if (concrete && *concrete != *scalar) {
        return failure(at, std::string(what) + " cannot mix " + type_name(operands.front()->type) + " and " +
                               type_name(operand->type));
      }
      concrete = *scalar;
    } else if (*scalar == ScalarType::abstract_float) {
      abstract_float = true;
    }
  }
  // One concrete type decides for all; without one, a single abstract float lifts the abstract
  // ints. `1, 2.5` unify to abstract float and `1, 2.5, x` with x an f32 to f32. With x an i32 the
  // result is i32, and converting 2.5 then fails in the loop below.
  ScalarType unified = concrete ? *concrete : abstract_float ? ScalarType::abstract_float : ScalarType::abstract_int;
  for (Expression* operand : operands) {
    if (*leaf_scalar(operand->type) != unified) {
      TRY(convert(*operand, m_types.with_scalar(operand->type, unified), what));
    }
  }
  return unified;
}

// ---- Dispatch ----------------------------------------------------------------------------------

Outcome Checker::check_expression(Expression& expression) {
  return std::visit(
      [&](auto& node) -> Outcome {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, LiteralExpression>) {
          expression.type = m_types.scalar(node.scalar);
          expression.constant = scalar_constant(expression.type, node.value);
          return {};
        } else if constexpr (std::is_same_v<Node, IdentifierExpression>) {
          return check_identifier(expression, node);
        } else if constexpr (std::is_same_v<Node, CallExpression>) {
          return check_call(expression, node);
        } else if constexpr (std::is_same_v<Node, MemberExpression>) {
          return check_member(expression, node);
        } else if constexpr (std::is_same_v<Node, IndexExpression>) {
          return check_index(expression, node);
        } else if constexpr (std::is_same_v<Node, UnaryExpression>) {
          return check_unary(expression, node);
        } else {
          return check_binary(expression, node);
        }
      },
      expression.node);
}

// Resolves a name from the innermost meaning outwards: local, module scope, predeclared type,
// built-in function. The last two are looked up only to give a clearer error than "unknown
// identifier". The declaration found is stored in the node, where check_texture_builtin later
// picks it up.
Outcome Checker::check_identifier(Expression& expression, IdentifierExpression& node) {
  const std::string& name = node.name.name;
  if (node.name.has_template) return failure(expression.position, "'" + name + "<...>' is a type, not a value");
  const VariableDecl* declaration = find_local(name);
  if (!declaration) {
    if (const ModuleName* entry = find_module_name(name)) {
      if (std::holds_alternative<StructDecl*>(*entry)) {
        return failure(expression.position, "'" + name + "' is a type, not a value");
      }
      if (std::holds_alternative<FunctionDecl*>(*entry)) {
        return failure(expression.position, "'" + name + "' is a function; call it with (...)");
      }
      VariableDecl* global = std::get<VariableDecl*>(*entry);
      // WGSL lets module-scope names be used before their declaration, so the global is checked on
      // demand here. Its type and constant are read just below and must be filled in by then.
      TRY(check_global(*global));
      declaration = global;
    } else if (is_predeclared_type_name(name)) {
      return failure(expression.position, "'" + name + "' is a type, not a value");
    } else if (builtin_function(name)) {
      return failure(expression.position, "'" + name + "' is a function; call it with (...)");
    } else {
      return failure(expression.position, "unknown identifier '" + name + "'");
    }
  }
  node.variable = declaration;
  expression.type = declaration->type;
  // Only a `const` hands its value on. A name of another kind stays non-constant even if its
  // initializer was constant, and so takes no part in folding.
  if (declaration->kind == VariableKind::constant) expression.constant = declaration->constant;
  // reference_root names the `var` whose storage the expression designates. Member access and
  // indexing carry it along, so `s.color.x` still leads back to `s`; an expression that yields a
  // plain value has none.
  if (declaration->kind == VariableKind::var) expression.reference_root = declaration;
  note_global(declaration);
  return {};
}

// ---- Calls -------------------------------------------------------------------------------------

Outcome Checker::check_call(Expression& expression, CallExpression& call) {
  const std::string& name = call.callee.name;
  if (call.callee.has_template && !is_predeclared_type_name(name)) {
    return failure(expression.position, "'" + name + "' takes no template list");
  }
  // A local hides any function of the same name, so calling it is an error and does not fall
  // through to the outer meaning.
  if (find_local(name)) return failure(expression.position, "'" + name + "' is not a function");
  const ModuleName* entry = find_module_name(name);
  if (!entry && !is_predeclared_type_name(name) && !builtin_function(name)) {
    return failure(expression.position, "unknown function '" + name + "'");
  }
  if (entry && std::holds_alternative<VariableDecl*>(*entry)) {
    return failure(expression.position, "'" + name + "' is not a function");
  }
  // The one place where arguments are checked. The functions called below expect each argument to
  // have its type already and do not call check_expression again.
  for (auto& argument : call.arguments) TRY(check_expression(*argument));
  if (entry) {
    if (auto* function = std::get_if<FunctionDecl*>(entry)) return check_user_call(expression, call, **function);
    StructDecl* declaration = std::get<StructDecl*>(*entry);
    // The struct is checked first because check_constructor converts the arguments to its members'
    // types.
    TRY(check_struct(*declaration));
    return check_constructor(expression, call, m_types.structure(declaration), name);
  }
  // A null type tells check_constructor to work the type out, from the template list if there is
  // one and otherwise from the arguments.
  if (is_predeclared_type_name(name)) return check_constructor(expression, call, nullptr, name);
  // The lookup cannot come back empty: names that are neither declared, predeclared nor built in
  // were turned away above.
  return check_builtin(expression, call, *builtin_function(name));
}

// Checks a call against the callee's signature and converts each argument to its parameter's type.
// The signature is read as it stands, without checking the callee first, so it must be resolved by
// now. The result never carries a constant, even if all arguments do. A function without a return
// value is accepted here; check_value refuses it where a value is needed.
Outcome Checker::check_user_call(Expression& expression, CallExpression& call, FunctionDecl& function) {
  if (function.stage) return failure(expression.position, "entry points cannot be called");
  if (!m_function) return failure(expression.position, "functions cannot be called outside functions");
  if (call.arguments.size() != function.parameters.size()) {
    return failure(expression.position, "'" + function.name + "' takes " + std::to_string(function.parameters.size()) +
                                            " arguments, found " + std::to_string(call.arguments.size()));
  }
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    TRY(check_value(*call.arguments[i], ValueUse::other));
    TRY(convert(*call.arguments[i], function.parameters[i]->type,
                "argument " + std::to_string(i + 1) + " of '" + function.name + "'"));
  }
  // callees and callee_positions run in parallel: entry i of both belongs to one callee. A
  // function called twice is listed once, with the position of its first call, so the two pushes
  // must stay together.
  if (std::ranges::find(m_function->callees, &function) == m_function->callees.end()) {
    m_function->callees.push_back(&function);
    m_function->callee_positions.push_back(expression.position);
  }
  call.target = &function;
  expression.type = function.return_type;
  return {};
}

// Handles constructors and explicit conversions in two stages: first find the type if the caller
// gave none, then check the arguments against it by kind. The result is constant when all
// arguments are, except for structs, which get no constant.
Outcome Checker::check_constructor(Expression& expression, CallExpression& call, const Type* type,
                                   std::string_view generator) {
  auto& arguments = call.arguments;
  for (auto& argument : arguments) TRY(check_value(*argument, ValueUse::other));
  std::string what = "'" + std::string(generator) + "'";
  auto argument_context = [&](std::size_t i) { return "argument " + std::to_string(i + 1) + " of " + what; };

  if (!type) {
    if (is_vector_name(generator) && !call.callee.has_template) {
      // `vec3` gives '3' - '0' = 3.
      auto width = static_cast<std::uint32_t>(generator[3] - '0');
      if (arguments.empty()) return failure(expression.position, what + " needs an element type or arguments");
      const Type* first = arguments[0]->type;
      // A lone scalar is a splat and keeps its own type: `vec3(1)` is a vector of three abstract
      // ints and can still become vec3<f32> later.
      if (arguments.size() == 1 && first->kind == TypeKind::scalar) {
        type = m_types.vector(first->scalar, width);
      } else if (arguments.size() == 1 && first->kind == TypeKind::vector && first->count == width) {
        type = first;
      } else {
        // The remaining forms share one scalar type: `vec4(v, 0, 1)` with v a vec2<f32> turns 0
        // and 1 into f32 and gives vec4<f32>. Component counts are not looked at here; `vec2(v)`
        // with a vec3 also comes this way and fails at the count further down.
        std::vector<Expression*> operands;
        for (auto& argument : arguments) operands.push_back(argument.get());
        ScalarType scalar = TRY(unify_scalars(operands, expression.position, what));
        type = m_types.vector(scalar, width);
      }
    } else if (generator == "array" && !call.callee.has_template) {
      if (arguments.empty()) return failure(expression.position, "'array' needs an element type or elements");
      std::vector<Expression*> operands;
      for (auto& argument : arguments) operands.push_back(argument.get());
      // Unifying comes before the comparison of types so that `array(1, 2.5)` becomes an array of
      // two abstract floats. Shapes are not unified, so a scalar next to a vec2 still fails in the
      // loop below.
      TRY(unify_scalars(operands, expression.position, what));
      const Type* element = arguments[0]->type;
      for (auto& argument : arguments) {
        if (argument->type != element) return failure(argument->position, "array elements must all have one type");
      }
      if (!is_scalar_or_vector(element)) {
        return failure(expression.position, "arrays of " + type_name(element) + " are not supported");
      }
      type = m_types.array(element, static_cast<std::uint32_t>(arguments.size()));
    } else {
      type = TRY(resolve_type(call.callee));
    }
  }
  // The target is what lets check_value recognise a constructed array in a declaration, even when
  // its elements are not constant.
  call.target = ConstructorTarget{type};
  expression.type = type;
  if (type->kind == TypeKind::texture_2d || type->kind == TypeKind::sampler) {
    return failure(expression.position, "textures and samplers cannot be constructed");
  }
  // No arguments means the zero value: `array<f32, 4>()` is a constant with four zeros. A struct
  // gets its type but no constant.
  if (arguments.empty()) {
    if (type->kind != TypeKind::structure) expression.constant = zero_value(type);
    return {};
  }

  // This may be computed before the conversions below, because convert replaces a constant but
  // never removes one. The values themselves must be read after converting.
  bool all_constant = std::ranges::all_of(arguments, [](const ExpressionPtr& a) { return a->constant.has_value(); });
  switch (type->kind) {
    // An explicit conversion, so a non-constant argument may have any scalar type and keeps it:
    // `f32(i)` takes an i32. Constants are converted by Conversion::value, not by the automatic
    // conversion that convert uses.
    case TypeKind::scalar: {
      if (arguments.size() != 1 || arguments[0]->type->kind != TypeKind::scalar) {
        return failure(expression.position, what + " takes one scalar");
      }
      if (all_constant) {
        expression.constant = TRY(convert_constant(*arguments[0]->constant, type, Conversion::value,
                                                   arguments[0]->position, m_types));
      }
      return {};
    }
    case TypeKind::vector: {
      ScalarType scalar = type->scalar;
      const Type* first = arguments[0]->type;
      // A splat follows the automatic rules, unlike the vector conversion below: `vec3<f32>(i)`
      // with an i32 fails, while `vec3<f32>(v)` with v a vec3<i32> is accepted.
      if (arguments.size() == 1 && first->kind == TypeKind::scalar) {
        TRY(convert(*arguments[0], m_types.scalar(scalar), argument_context(0)));
        if (all_constant) {
          ConstValue value{.type = type, .components = {}, .elements = {}};
          // The argument has been converted by now, so its single component can be copied count
          // times as it is.
          value.components.assign(type->count, arguments[0]->constant->components[0]);
          expression.constant = std::move(value);
        }
        return {};
      }
      // A vector of the same width is converted component by component, from any scalar type. It
      // has to be caught before the general case, which would refuse a change from one concrete
      // type to another.
      if (arguments.size() == 1 && first->kind == TypeKind::vector && first->count == type->count) {
        if (all_constant) {
          expression.constant = TRY(convert_constant(*arguments[0]->constant, type, Conversion::value,
                                                     arguments[0]->position, m_types));
        }
        return {};
      }
      // Counts components, not arguments: `vec4<f32>(v, 0, 1)` with a vec2 gives 2 + 1 + 1 = 4.
      // Each argument keeps its shape and only takes on the vector's scalar type.
      std::uint32_t components = 0;
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        Expression& argument = *arguments[i];
        if (!is_scalar_or_vector(argument.type)) {
          return failure(argument.position, argument_context(i) + " must be a scalar or a vector");
        }
        TRY(convert(argument, m_types.with_scalar(argument.type, scalar), argument_context(i)));
        components += width_of(argument.type);
      }
      if (components != type->count) {
        return failure(expression.position, type_name(type) + " needs " + std::to_string(type->count) +
                                                " components, found " + std::to_string(components));
      }
      if (all_constant) {
        ConstValue value{.type = type, .components = {}, .elements = {}};
        // Components are flattened in argument order, so a vec2 (5, 6) followed by 7 gives (5, 6,
        // 7).
        for (auto& argument : arguments) {
          for (ScalarValue component : argument->constant->components) value.components.push_back(component);
        }
        expression.constant = std::move(value);
      }
      return {};
    }
    // An array needs exactly as many arguments as elements; missing ones are not filled with
    // zeros. Its constant keeps whole values in `elements`, where vectors and scalars use
    // `components`, and check_index reads it back that way.
    case TypeKind::array: {
      if (arguments.size() != type->count) {
        return failure(expression.position, type_name(type) + " needs " + std::to_string(type->count) +
                                                " elements, found " + std::to_string(arguments.size()));
      }
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        TRY(convert(*arguments[i], type->element, argument_context(i)));
      }
      if (all_constant) {
        ConstValue value{.type = type, .components = {}, .elements = {}};
        for (auto& argument : arguments) value.elements.push_back(*argument->constant);
        expression.constant = std::move(value);
      }
      return {};
    }
    // Arguments match members by position, in declaration order. No constant is built, so a member
    // read from a constructed struct is not constant either.
    case TypeKind::structure: {
      const auto& members = type->structure->members;
      if (arguments.size() != members.size()) {
        return failure(expression.position, "'" + type->structure->name + "' needs " + std::to_string(members.size()) +
                                                " values, found " + std::to_string(arguments.size()));
      }
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        TRY(convert(*arguments[i], members[i].type, argument_context(i)));
      }
      return {};
    }
    default: return failure(expression.position, what + " cannot be constructed");
  }
}

// ---- Built-in functions ------------------------------------------------------------------------

namespace {

// Which scalars a built-in function takes. The class also decides what abstract ints become:
// float_only makes them f32, so `sqrt(4)` is an f32 call, while the others make them i32, as in
// `abs(1)`.
enum class ArgumentClass : std::uint8_t { float_only, numeric, signed_numeric, boolean };

}  // namespace

// Checks the arguments of a built-in function and derives the result type. Nothing is folded:
// `sqrt(4)` gets a type but no constant. For that reason abstract arguments have to become
// concrete here, since an abstract value without a constant could not be converted later.
Outcome Checker::check_builtin(Expression& expression, CallExpression& call, BuiltinFunction function) {
  using enum BuiltinFunction;
  // Texture functions leave before the check_value loop, which refuses textures and samplers.
  if (function == texture_sample || function == texture_sample_level || function == texture_load ||
      function == texture_dimensions) {
    return check_texture_builtin(expression, call, function);
  }
  auto& arguments = call.arguments;
  std::string what = "'" + call.callee.name + "'";
  for (auto& argument : arguments) TRY(check_value(*argument, ValueUse::other));
  auto arity = [&](std::size_t count) -> Outcome {
    if (arguments.size() != count) {
      return failure(expression.position, what + " takes " + std::to_string(count) +
                                              (count == 1 ? " argument" : " arguments") + ", found " +
                                              std::to_string(arguments.size()));
    }
    return {};
  };
  // All arguments take one scalar or vector type of the class; abstract ones take the default.
  auto uniform_arguments = [&](std::vector<Expression*> operands, ArgumentClass kind) -> Checked<const Type*> {
    for (Expression* operand : operands) {
      if (!is_scalar_or_vector(operand->type)) {
        return failure(operand->position, what + " cannot take a " + type_name(operand->type));
      }
    }
    // The order matters: unify the scalars, settle abstract ones, test the class, then compare
    // whole types. `max(x, 1)` with x an f32 passes because the 1 is f32 by the time types are
    // compared. `clamp(v, 0, 1)` with a vec3 fails at that comparison, because shapes are never
    // widened.
    ScalarType scalar = TRY(unify_scalars(operands, expression.position, what));
    if (is_abstract(scalar)) {
      // `max(1, 2)` is an i32 call; `max(1, 2.5)` was unified to abstract float and becomes f32.
      // An abstract int given to a boolean function becomes i32 and is refused by the class test.
      scalar = kind == ArgumentClass::float_only || scalar == ScalarType::abstract_float ? ScalarType::f32
                                                                                          : ScalarType::i32;
      for (Expression* operand : operands) {
        TRY(convert(*operand, m_types.with_scalar(operand->type, scalar), what));
      }
    }
    bool allowed = false;
    switch (kind) {
      case ArgumentClass::float_only: allowed = scalar == ScalarType::f32; break;
      case ArgumentClass::numeric: allowed = scalar != ScalarType::boolean; break;
      case ArgumentClass::signed_numeric: allowed = scalar == ScalarType::f32 || scalar == ScalarType::i32; break;
      case ArgumentClass::boolean: allowed = scalar == ScalarType::boolean; break;
    }
    if (!allowed) return failure(expression.position, what + " cannot take " + type_name(operands.front()->type));
    for (Expression* operand : operands) {
      if (operand->type != operands.front()->type) {
        return failure(operand->position, "the arguments of " + what + " must have one type, found " +
                                              type_name(operands.front()->type) + " and " + type_name(operand->type));
      }
    }
    return operands.front()->type;
  };
  auto all_arguments = [&] {
    std::vector<Expression*> operands;
    for (auto& argument : arguments) operands.push_back(argument.get());
    return operands;
  };
  const Type* f32 = m_types.scalar(ScalarType::f32);
  call.target = function;

  switch (function) {
    case floor: case ceil: case fract: case trunc: case sqrt: case exp: case exp2: case log:
    case log2: case sin: case cos: case saturate: case normalize: case length: {
      TRY(arity(1));
      const Type* type = TRY(uniform_arguments(all_arguments(), ArgumentClass::float_only));
      // length also takes a scalar, normalize does not. Whatever the width of its argument, length
      // returns a single f32.
      if (function == normalize && type->kind != TypeKind::vector) {
        return failure(arguments[0]->position, "'normalize' takes a vector");
      }
      expression.type = function == length ? f32 : type;
      return {};
    }
    case abs: {
      TRY(arity(1));
      expression.type = TRY(uniform_arguments(all_arguments(), ArgumentClass::numeric));
      return {};
    }
    case sign: {
      TRY(arity(1));
      expression.type = TRY(uniform_arguments(all_arguments(), ArgumentClass::signed_numeric));
      return {};
    }
    case min: case max: {
      TRY(arity(2));
      expression.type = TRY(uniform_arguments(all_arguments(), ArgumentClass::numeric));
      return {};
    }
    case clamp: {
      TRY(arity(3));
      expression.type = TRY(uniform_arguments(all_arguments(), ArgumentClass::numeric));
      return {};
    }
    case pow: case step: {
      TRY(arity(2));
      expression.type = TRY(uniform_arguments(all_arguments(), ArgumentClass::float_only));
      return {};
    }
    // Both reduce their arguments to one f32. distance accepts scalars, dot only vectors, and only
    // of f32, so integer vectors are refused here.
    case distance: case dot: {
      TRY(arity(2));
      const Type* type = TRY(uniform_arguments(all_arguments(), ArgumentClass::float_only));
      if (function == dot && type->kind != TypeKind::vector) return failure(expression.position, "'dot' takes vectors");
      expression.type = f32;
      return {};
    }
    case smoothstep: {
      TRY(arity(3));
      expression.type = TRY(uniform_arguments(all_arguments(), ArgumentClass::float_only));
      return {};
    }
    case mix: {
      TRY(arity(3));
      Expression& factor = *arguments[2];
      // WGSL lets two vectors be mixed by one scalar factor. The factor is then kept out of
      // uniform_arguments, which would refuse a scalar beside vectors, and converted on its own:
      // in `mix(a, b, 0.5)` it becomes f32. In every other case all three must have the same type.
      bool scalar_factor = factor.type->kind == TypeKind::scalar && arguments[0]->type->kind == TypeKind::vector;
      if (scalar_factor) {
        const Type* type = TRY(uniform_arguments({arguments[0].get(), arguments[1].get()}, ArgumentClass::float_only));
        TRY(convert(factor, m_types.scalar(type->scalar), "argument 3 of 'mix'"));
        expression.type = type;
      } else {
        expression.type = TRY(uniform_arguments(all_arguments(), ArgumentClass::float_only));
      }
      return {};
    }
    case all: case any: {
      TRY(arity(1));
      TRY(uniform_arguments(all_arguments(), ArgumentClass::boolean));
      expression.type = m_types.scalar(ScalarType::boolean);
      return {};
    }
    // Does not use uniform_arguments, since the values may be of any scalar type, bool included,
    // and the condition has a type of its own.
    case select: {
      TRY(arity(3));
      std::vector<Expression*> values{arguments[0].get(), arguments[1].get()};
      for (Expression* value : values) {
        if (!is_scalar_or_vector(value->type)) return failure(value->position, "'select' takes scalars or vectors");
      }
      // Unify first, then settle: `select(1, 2.5, c)` makes both values abstract floats and then
      // f32. Settling each alone would give i32 and f32, which do not match.
      TRY(unify_scalars(values, expression.position, what));
      for (Expression* value : values) TRY(concretize(*value));
      if (arguments[0]->type != arguments[1]->type) {
        return failure(expression.position, "the first two arguments of 'select' must have one type");
      }
      const Type* type = arguments[0]->type;
      const Type* condition = arguments[2]->type;
      // A single bool chooses whole values; a vector of bool chooses per component and so must be
      // as wide as the values. With scalar values only a plain bool fits.
      bool scalar_condition = condition == m_types.scalar(ScalarType::boolean);
      bool vector_condition = type->kind == TypeKind::vector && condition == m_types.vector(ScalarType::boolean, type->count);
      if (!scalar_condition && !vector_condition) {
        return failure(arguments[2]->position, "the condition of 'select' must be a bool or a vector of bool as wide "
                                               "as the values, found " + type_name(condition));
      }
      expression.type = type;
      return {};
    }
    default: return failure(expression.position, what + " is not supported");
  }
}

// Besides checking the arguments, records on the current function which textures and samplers it
// uses together and where it first needs implicit derivatives. This is why these calls are refused
// outside functions.
Outcome Checker::check_texture_builtin(Expression& expression, CallExpression& call, BuiltinFunction function) {
  using enum BuiltinFunction;
  auto& arguments = call.arguments;
  std::string what = "'" + call.callee.name + "'";
  if (!m_function) return failure(expression.position, what + " belongs inside a function");
  // textureSample and textureLoad take 3 arguments, textureSampleLevel 4, and textureDimensions 1
  // or 2, the second being the mip level.
  std::size_t low = function == texture_sample || function == texture_load ? 3
                    : function == texture_sample_level                   ? 4
                                                                         : 1;
  std::size_t high = function == texture_dimensions ? 2 : low;
  if (arguments.size() < low || arguments.size() > high) {
    return failure(expression.position, what + " takes " + std::to_string(low) + (low == high ? "" : " or " + std::to_string(high)) +
                                            " arguments, found " + std::to_string(arguments.size()));
  }
  // The argument must be a plain variable name, because the pair recorded below consists of
  // declarations. check_identifier has already set `variable` when this runs.
  auto handle = [&](std::size_t index, TypeKind kind) -> Checked<const VariableDecl*> {
    Expression& argument = *arguments[index];
    const auto* identifier = std::get_if<IdentifierExpression>(&argument.node);
    if (argument.type->kind != kind || !identifier) {
      return failure(argument.position, "argument " + std::to_string(index + 1) + " of " + what + " must be a " +
                                            (kind == TypeKind::texture_2d ? "texture_2d<f32>" : "sampler") + " variable");
    }
    return identifier->variable;
  };
  // Accepts either the signed or the unsigned type, and abstract ints become signed. Each argument
  // is judged alone, so textureLoad may take vec2<u32> coordinates with an i32 level.
  // `textureLoad(t, vec2(1, 2), 0)` gets vec2<i32> and i32.
  auto integer = [&](std::size_t index, const Type* i_type, const Type* u_type) -> Outcome {
    Expression& argument = *arguments[index];
    if (contains_abstract(argument.type)) TRY(convert(argument, i_type, "argument " + std::to_string(index + 1) + " of " + what));
    if (argument.type != i_type && argument.type != u_type) {
      return failure(argument.position, "argument " + std::to_string(index + 1) + " of " + what + " must be " +
                                            type_name(i_type) + " or " + type_name(u_type) + ", found " +
                                            type_name(argument.type));
    }
    return {};
  };
  const VariableDecl* texture = TRY(handle(0, TypeKind::texture_2d));
  const VariableDecl* sampler = nullptr;
  const Type* vec2_f32 = m_types.vector(ScalarType::f32, 2);
  switch (function) {
    case texture_sample:
    case texture_sample_level:
      sampler = TRY(handle(1, TypeKind::sampler));
      TRY(convert(*arguments[2], vec2_f32, "argument 3 of " + what));
      if (function == texture_sample_level) {
        TRY(convert(*arguments[3], m_types.scalar(ScalarType::f32), "argument 4 of " + what));
      } else if (!m_function->implicit_derivatives) {
        m_function->implicit_derivatives = expression.position;
      }
      expression.type = m_types.vector(ScalarType::f32, 4);
      break;
    case texture_load:
      TRY(integer(1, m_types.vector(ScalarType::i32, 2), m_types.vector(ScalarType::u32, 2)));
      TRY(integer(2, m_types.scalar(ScalarType::i32), m_types.scalar(ScalarType::u32)));
      expression.type = m_types.vector(ScalarType::f32, 4);
      break;
    default:
      if (arguments.size() == 2) TRY(integer(1, m_types.scalar(ScalarType::i32), m_types.scalar(ScalarType::u32)));
      expression.type = m_types.vector(ScalarType::u32, 2);
      break;
  }
  // The sampler stays null for textureLoad and textureDimensions. A pair is recorded once per
  // function, but a texture that is both sampled and loaded gives two entries, one with the
  // sampler and one with null.
  TexturePair pair{.texture = texture, .sampler = sampler};
  if (std::ranges::find(m_function->texture_pairs, pair) == m_function->texture_pairs.end()) {
    m_function->texture_pairs.push_back(pair);
  }
  call.target = function;
  return {};
}

// ---- Members and indexing ----------------------------------------------------------------------

Outcome Checker::check_member(Expression& expression, MemberExpression& node) {
  TRY(check_expression(*node.base));
  const Expression& base = *node.base;
  const Type* type = base.type;
  if (type->kind == TypeKind::vector) {
    const std::string& letters = node.member;
    if (letters.empty() || letters.size() > 4) {
      return failure(node.member_position, "a swizzle takes one to four components");
    }
    // The letters must all come from one set: `xy` and `rg` are fine, `xg` is refused.
    bool xyzw = letters.find_first_not_of("xyzw") == std::string::npos;
    bool rgba = letters.find_first_not_of("rgba") == std::string::npos;
    if (!xyzw && !rgba) {
      return failure(node.member_position, "'" + letters + "' is not a swizzle of " + type_name(type));
    }
    std::string_view set = xyzw ? "xyzw" : "rgba";
    for (char letter : letters) {
      // The position in the set is the component index: `zyx` gives 2, 1, 0. On a vec2, `z` gives
      // 2, which is not below the count of 2, and fails.
      auto index = static_cast<std::uint8_t>(set.find(letter));
      if (index >= type->count) {
        return failure(node.member_position, "'" + letters + "' reaches past the end of " + type_name(type));
      }
      node.swizzle.push_back(index);
    }
    expression.type = letters.size() == 1 ? m_types.scalar(type->scalar)
                                          : m_types.vector(type->scalar, static_cast<std::uint32_t>(letters.size()));
    // `v.x` still designates a part of the variable, while `v.xy` is a new value, so only one
    // letter keeps the root.
    if (letters.size() == 1) expression.reference_root = base.reference_root;
    // The result keeps the base's scalar type, abstract or not: `vec3(1, 2, 3).y` is the abstract
    // int 2 and can still become a float.
    if (base.constant) {
      ConstValue value{.type = expression.type, .components = {}, .elements = {}};
      for (std::uint8_t index : node.swizzle) value.components.push_back(base.constant->components[index]);
      expression.constant = std::move(value);
    }
    return {};
  }
  if (type->kind == TypeKind::structure) {
    const auto& members = type->structure->members;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].name == node.member) {
        node.field = static_cast<int>(i);
        expression.type = members[i].type;
        expression.reference_root = base.reference_root;
        return {};
      }
    }
    return failure(node.member_position, "'" + type->structure->name + "' has no member '" + node.member + "'");
  }
  return failure(node.member_position, "'." + node.member + "' needs a vector or a struct, found " + type_name(type));
}

// Indexes arrays and vectors. With base and index both constant the element is folded; otherwise
// the base is made concrete and the result is read at run time.
Outcome Checker::check_index(Expression& expression, IndexExpression& node) {
  TRY(check_expression(*node.base));
  TRY(check_expression(*node.index));
  Expression& base = *node.base;
  Expression& index = *node.index;
  if (base.type->kind != TypeKind::array && base.type->kind != TypeKind::vector) {
    return failure(expression.position, "only arrays and vectors can be indexed, found " + type_name(base.type));
  }
  if (index.type->kind != TypeKind::scalar || !is_integer(index.type->scalar)) {
    return failure(index.position, "an index must be an i32 or u32, found " + type_name(index.type));
  }
  std::uint32_t count = base.type->count;
  // Only a constant index can be compared with the count here; for a vec3, 0 to 2 pass and -1 and
  // 3 fail. This check also guards the lookups in `elements` and `components` below.
  if (index.constant) {
    std::int64_t value = index.constant->components[0].integer;
    if (value < 0 || value >= count) {
      return failure(index.position, "index " + std::to_string(value) + " is out of bounds for " + type_name(base.type));
    }
  }
  TRY(concretize(index));
  // A non-constant array access needs a named array. `array(1, 2, 3)[i]` is refused, as is an
  // array inside a struct, while `array(1, 2, 3)[1]` is folded. Vectors are exempt and may be any
  // expression.
  if (base.type->kind == TypeKind::array && !std::holds_alternative<IdentifierExpression>(base.node) &&
      !(base.constant && index.constant)) {
    return failure(base.position, "only array variables and constants can be indexed");
  }
  // The element keeps its abstract type, so `array(1, 2, 3)[1]` is an abstract 2 that still fits
  // an f32. No reference_root is set, as the result is a value.
  if (base.constant && index.constant) {
    auto at = static_cast<std::size_t>(index.constant->components[0].integer);
    if (base.type->kind == TypeKind::array) {
      expression.constant = base.constant->elements[at];
      expression.type = base.type->element;
    } else {
      expression.type = m_types.scalar(base.type->scalar);
      expression.constant = scalar_constant(expression.type, base.constant->components[at]);
    }
    return {};
  }
  // The result has no constant, and an abstract type without one could not be converted later. So
  // the base is settled before its element type is read: `vec3(1, 2, 3)[i]` gives an i32.
  TRY(concretize(base));
  expression.type = base.type->kind == TypeKind::array ? base.type->element : m_types.scalar(base.type->scalar);
  expression.reference_root = base.reference_root;
  return {};
}

// ---- Operators ---------------------------------------------------------------------------------

Outcome Checker::check_unary(Expression& expression, UnaryExpression& node) {
  TRY(check_expression(*node.operand));
  Expression& operand = *node.operand;
  TRY(check_value(operand, ValueUse::other));
  const Type* type = operand.type;
  // Empty for anything but scalars and vectors, which makes each of the tests below fail.
  auto scalar = is_scalar_or_vector(type) ? std::optional(type->scalar) : std::nullopt;
  bool allowed = false;
  const char* text = "-";
  switch (node.op) {
    case UnaryOperator::negate:
      allowed = scalar && *scalar != ScalarType::boolean && *scalar != ScalarType::u32;
      break;
    case UnaryOperator::logical_not:
      text = "!";
      allowed = scalar == ScalarType::boolean;
      break;
    case UnaryOperator::complement:
      text = "~";
      allowed = scalar && is_integer(*scalar);
      break;
  }
  if (!allowed) return failure(expression.position, std::string("'") + text + "' cannot take " + type_name(type));
  expression.type = type;
  if (operand.constant) expression.constant = TRY(fold_unary(node.op, *operand.constant, expression.position));
  return {};
}

// Finds the result type of a binary operator and converts the operands in place where the operator
// calls for it. Callers must therefore read the operands' types and constants only after this
// returns.
Checked<const Type*> Checker::binary_type(BinaryOperator op, Expression& left, Expression& right, SourcePosition at) {
  TRY(check_value(left, ValueUse::other));
  TRY(check_value(right, ValueUse::other));
  std::string what = std::string("'") + operator_text(op) + "'";
  auto refuse = [&]() {
    return failure(at, what + " cannot take " + type_name(left.type) + " and " + type_name(right.type));
  };
  if (!is_scalar_or_vector(left.type) || !is_scalar_or_vector(right.type)) return refuse();
  using enum BinaryOperator;
  switch (op) {
    // Scalars and vectors may be mixed: `v * 2` has the type of v. Two vectors need equal widths.
    // Two literals stay abstract, so `1 + 2.5` is an abstract float.
    case add: case subtract: case multiply: case divide: case remainder: {
      ScalarType scalar = TRY(unify_scalars({&left, &right}, at, what));
      if (scalar == ScalarType::boolean) return refuse();
      if (left.type->kind == TypeKind::vector && right.type->kind == TypeKind::vector &&
          left.type->count != right.type->count) {
        return refuse();
      }
      // If neither side is a vector, both have the same scalar type after unifying, so either
      // would do.
      return left.type->kind == TypeKind::vector ? left.type : right.type;
    }
    // Unlike arithmetic, a scalar beside a vector is refused: both sides must have exactly the
    // same type once their scalars are unified.
    case bit_and: case bit_or: case bit_xor: {
      ScalarType scalar = TRY(unify_scalars({&left, &right}, at, what));
      if (scalar == ScalarType::boolean) return failure(at, what + " on bool values is not supported");
      if (!is_integer(scalar) || left.type != right.type) return refuse();
      return left.type;
    }
    // The sides are not unified, since the amount is always u32 whatever is being shifted. In `x
    // << 2` with x an i32, the 2 becomes u32 and the result stays i32. An i32 variable as the
    // amount is refused.
    case shift_left: case shift_right: {
      if (!is_integer(left.type->scalar)) return refuse();
      if (contains_abstract(right.type)) TRY(convert(right, m_types.with_scalar(right.type, ScalarType::u32), what));
      if (right.type->scalar != ScalarType::u32 || width_of(left.type) != width_of(right.type) ||
          left.type->kind != right.type->kind) {
        return failure(at, what + " needs a u32 shift amount of the value's shape, found " + type_name(right.type));
      }
      // With an amount known only at run time the result is not constant and cannot stay abstract,
      // so `1 << n` shifts an i32.
      if (is_abstract(left.type->scalar) && !right.constant) TRY(concretize(left));
      // Concrete integers have 32 bits, so a constant amount may be 0 to 31, and this holds even
      // when the shifted value is not constant. Abstract values are not bound by this limit; with
      // a constant amount they go on to fold_binary.
      if (right.constant && !is_abstract(left.type->scalar)) {
        for (ScalarValue component : right.constant->components) {
          if (component.integer >= 32) {
            return failure(right.position, "shifting by " + std::to_string(component.integer) +
                                               " is out of range for " + type_name(left.type));
          }
        }
      }
      return left.type;
    }
    // Both sides must be plain bool; vectors of bool are refused.
    case logical_and: case logical_or: {
      const Type* boolean = m_types.scalar(ScalarType::boolean);
      if (left.type != boolean || right.type != boolean) return refuse();
      return boolean;
    }
    // The comparisons. Scalars are unified first, so `x == 1` works for an f32 x, but shapes must
    // match. The result is bool in the operands' shape: comparing two vec3<f32> gives vec3<bool>.
    // Bools can be tested for equality but have no order.
    default: {
      ScalarType scalar = TRY(unify_scalars({&left, &right}, at, what));
      if (left.type != right.type) return refuse();
      if (scalar == ScalarType::boolean && op != equal && op != not_equal) return refuse();
      return m_types.with_scalar(left.type, ScalarType::boolean);
    }
  }
}

// Both sides are checked whatever the left one's value is, so the right side of `false && ...`
// must be valid too.
Outcome Checker::check_binary(Expression& expression, BinaryExpression& node) {
  TRY(check_expression(*node.left));
  TRY(check_expression(*node.right));
  // Must come before folding, because it may convert the operands' constants. In `1 + 2.5` the 1
  // has become an abstract float by the time fold_binary sees it, so both inputs have one scalar
  // type.
  expression.type = TRY(binary_type(node.op, *node.left, *node.right, expression.position));
  if (node.left->constant && node.right->constant) {
    expression.constant =
        TRY(fold_binary(node.op, *node.left->constant, *node.right->constant, expression.type, expression.position));
  }
  return {};
}

}  // namespace gpu::wgsl
