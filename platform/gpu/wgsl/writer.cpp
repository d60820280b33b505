/*
 * Turns the checked syntax tree of one entry point into source text shared by the GLSL and HLSL
 * output. close_over() first collects the functions, globals, structures and texture pairs the
 * entry reaches, in an order in which things are declared before they are used. The Writer then
 * walks that closure: definitions call block(), which calls statement(), which calls expression(),
 * and each expression returns its text. Where WGSL defines a result that the target languages
 * leave open, such as division by zero, the text gets a clamp, a mask or a helper function.
 * Helpers gather in m_helpers while bodies are written, so that string is complete only after the
 * last body.
 */
#include "platform/gpu/wgsl/writer.hpp"

#include "platform/gpu/wgsl/constants.hpp"

#include "platform/base/fatal.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

namespace gpu::wgsl {

// ---- What an entry point reaches ---------------------------------------------------------------

namespace {

// Visits the node itself before its children. Literals and identifiers have no children, so the
// recursion ends there.
void for_each_expression(const Expression& expression, const std::function<void(const Expression&)>& visit) {
  visit(expression);
  std::visit(
      [&](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, CallExpression>) {
          for (const auto& argument : node.arguments) for_each_expression(*argument, visit);
        } else if constexpr (std::is_same_v<Node, MemberExpression>) {
          for_each_expression(*node.base, visit);
        } else if constexpr (std::is_same_v<Node, IndexExpression>) {
          for_each_expression(*node.base, visit);
          for_each_expression(*node.index, visit);
        } else if constexpr (std::is_same_v<Node, UnaryExpression>) {
          for_each_expression(*node.operand, visit);
        } else if constexpr (std::is_same_v<Node, BinaryExpression>) {
          for_each_expression(*node.left, visit);
          for_each_expression(*node.right, visit);
        }
      },
      expression.node);
}

// Declared ahead because blocks and statements call each other.
void for_each_in_block(const Block& block, const std::function<void(const Expression&)>& visit,
                       const std::function<void(const VariableDecl&)>& declare);

// Walks a statement with everything nested in it, calling `visit` for expressions and `declare`
// for local variables. The final branch takes what the tests before it leave, the if statement, so
// a new kind of statement needs its own test ahead of it.
void for_each_in_statement(const Statement& statement, const std::function<void(const Expression&)>& visit,
                           const std::function<void(const VariableDecl&)>& declare) {
  std::visit(
      [&](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Block>) {
          for_each_in_block(node, visit, declare);
        } else if constexpr (std::is_same_v<Node, DeclarationStatement>) {
          declare(*node.declaration);
          if (node.declaration->initializer) for_each_expression(*node.declaration->initializer, visit);
        } else if constexpr (std::is_same_v<Node, AssignmentStatement>) {
          for_each_expression(*node.target, visit);
          for_each_expression(*node.value, visit);
        } else if constexpr (std::is_same_v<Node, IncrementStatement>) {
          for_each_expression(*node.target, visit);
        } else if constexpr (std::is_same_v<Node, CallStatement>) {
          for_each_expression(*node.call, visit);
        } else if constexpr (std::is_same_v<Node, ReturnStatement>) {
          if (node.value) for_each_expression(*node.value, visit);
        } else {
          for_each_expression(*node.condition, visit);
          for_each_in_block(node.then_block, visit, declare);
          // The else branch is itself a statement, either a block or another if, so an else-if
          // chain is followed by recursion.
          if (node.else_branch) for_each_in_statement(*node.else_branch, visit, declare);
        }
      },
      statement.node);
}

void for_each_in_block(const Block& block, const std::function<void(const Expression&)>& visit,
                       const std::function<void(const VariableDecl&)>& declare) {
  for (const auto& statement : block.statements) for_each_in_statement(*statement, visit, declare);
}

}  // namespace

// Collects what the output has to declare. The pointers in the result refer into the module, which
// has to outlive the closure.
EntryClosure close_over(const Module& module, const FunctionDecl& entry) {
  EntryClosure closure;
  std::function<void(const FunctionDecl*)> visit_function = [&](const FunctionDecl* function) {
    if (std::ranges::find(closure.functions, function) != closure.functions.end()) return;
    // Callees are added before their caller, so definitions can be written in this order without
    // prototypes. If the entry calls a and b, and both call c, the order is c, a, b, entry. A
    // function is recorded only after its callees, so a call cycle would never end here; WGSL
    // forbids recursion.
    for (const FunctionDecl* callee : function->callees) visit_function(callee);
    closure.functions.push_back(function);
  };
  visit_function(&entry);

  // Looping over the module's globals, not the functions' lists, keeps declaration order and adds
  // each global once however many functions use it.
  for (const auto& global : module.globals) {
    bool used = std::ranges::any_of(closure.functions, [&](const FunctionDecl* function) {
      return std::ranges::find(function->globals, global.get()) != function->globals.end();
    });
    if (used) closure.globals.push_back(global.get());
  }
  for (const FunctionDecl* function : closure.functions) {
    for (const TexturePair& pair : function->texture_pairs) {
      // Two functions may sample the same pair; it is kept once, at its first appearance.
      if (std::ranges::find(closure.texture_pairs, pair) == closure.texture_pairs.end()) {
        closure.texture_pairs.push_back(pair);
      }
    }
  }

  // Adds the structures a type is built from, inner ones first: if Outer has a member of type
  // Inner, Inner lands in the list before Outer, as its declaration has to come first. Arrays are
  // looked through to their element, and a null type is ignored.
  std::function<void(const Type*)> note_type = [&](const Type* type) {
    if (!type) return;
    if (type->kind == TypeKind::array) return note_type(type->element);
    if (type->kind != TypeKind::structure) return;
    const StructDecl* declaration = type->structure;
    if (std::ranges::find(closure.structs, declaration) != closure.structs.end()) return;
    for (const StructMember& member : declaration->members) note_type(member.type);
    closure.structs.push_back(declaration);
  };
  for (const VariableDecl* global : closure.globals) note_type(global->type);
  for (const FunctionDecl* function : closure.functions) {
    for (const auto& parameter : function->parameters) note_type(parameter->type);
    note_type(function->return_type);
    // Signatures and globals are not enough: a body can declare a local of a structure type or
    // build one inside an expression and read a member at once, so the types of locals and
    // expressions are noted as well.
    for_each_in_block(
        function->body, [&](const Expression& expression) { note_type(expression.type); },
        [&](const VariableDecl& declaration) { note_type(declaration.type); });
  }
  return closure;
}

namespace {

// Flattens values to one field per scalar or vector: a structure gives one field per member,
// anything else gives one with member -1. `parameter` and `member` record where a field came from,
// so that the structure can be put together again after sorting. Outputs have a single source, so
// their parameter is 0.
std::vector<IoField> collect_io(const std::vector<std::pair<const IoAttributes*, const Type*>>& values,
                                bool inputs) {
  std::vector<IoField> fields;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto [io, type] = values[i];
    if (type->kind == TypeKind::structure) {
      const auto& members = type->structure->members;
      for (std::size_t m = 0; m < members.size(); ++m) {
        fields.push_back(IoField{.io = &members[m].io, .type = members[m].type, .parameter = inputs ? i : 0,
                                 .member = static_cast<int>(m)});
      }
    } else {
      fields.push_back(IoField{.io = io, .type = type, .parameter = inputs ? i : 0, .member = -1});
    }
  }
  std::ranges::stable_sort(fields, [](const IoField& a, const IoField& b) {
    auto key = [](const IoField& f) {
      // Fields with a location sort first, ascending, and builtins follow in the order of their
      // enumeration. Location 2, a builtin and location 0 end up as 0, 2, builtin. A field without
      // a location must have a builtin, since it is dereferenced here.
      return std::pair(f.io->location ? 0 : 1 + static_cast<int>(*f.io->builtin), f.io->location.value_or(0));
    };
    return key(a) < key(b);
  });
  return fields;
}

}  // namespace

std::vector<IoField> entry_inputs(const FunctionDecl& function) {
  std::vector<std::pair<const IoAttributes*, const Type*>> values;
  for (const auto& parameter : function.parameters) values.emplace_back(&parameter->io, parameter->type);
  return collect_io(values, true);
}

// A structure return takes its attributes from the members; for a plain return value they come
// from return_io.
std::vector<IoField> entry_outputs(const FunctionDecl& function) {
  if (function.return_type->kind == TypeKind::void_type) return {};
  return collect_io({{&function.return_io, function.return_type}}, false);
}

// Writes the shortest decimal text that reads back as the same float, so 0.1 stays "0.1".
std::string float_text(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
  std::string text(buffer, error == std::errc{} ? end : buffer);
  // A bare "1" would be an integer literal in the output, so it becomes "1.0"; text with a '.' or
  // an exponent is already a float.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  // The parentheses keep a minus sign apart from an operator before it, as "--" would be read as a
  // decrement.
  if (text.front() == '-') text = "(" + text + ")";
  return text;
}

// ---- Writer ------------------------------------------------------------------------------------

Writer::Writer(const Module& module, const FunctionDecl& entry)
    : m_module(module), m_entry(entry), m_names(module), m_closure(close_over(module, entry)) {}

// Adds the code once per key, and the first text wins. Code is appended in call order, so a helper
// that calls another has to add that one first.
void Writer::add_helper(const std::string& key, const std::string& code) {
  if (std::ranges::find(m_helper_keys, key) != m_helper_keys.end()) return;
  m_helper_keys.push_back(key);
  m_helpers += code;
}

// Array brackets go after the variable name in C-like syntax, so type and name have to be written
// together: an f32 array of 3 named a ends in "a[3]".
std::string Writer::declaration(const Type* type, const std::string& variable) {
  if (type->kind == TypeKind::array) {
    return this->type(type->element) + " " + variable + "[" + std::to_string(type->count) + "]";
  }
  return this->type(type) + " " + variable;
}

// Writes a compile-time value as a literal or constructor. Arrays recurse into their elements;
// structures are not handled here, which is why zero() branches off for them.
std::string Writer::constant(const ConstValue& value) {
  const Type* type = value.type;
  auto scalar_text = [&](ScalarType scalar, ScalarValue component) -> std::string {
    switch (scalar) {
      case ScalarType::boolean: return component.integer ? "true" : "false";
      case ScalarType::u32: return unsigned_literal(static_cast<std::uint64_t>(component.integer));
      case ScalarType::f32:
      case ScalarType::abstract_float: return float_text(component.real);
      default:
        // 2147483648 does not fit an int literal and the minus sign applies only afterwards, so
        // the smallest i32 is written as a difference of two values that fit.
        if (component.integer == -2147483648LL) return "(-2147483647 - 1)";
        if (component.integer < 0) return "(" + std::to_string(component.integer) + ")";
        return std::to_string(component.integer);
    }
  };
  if (type->kind == TypeKind::scalar) return scalar_text(type->scalar, value.components[0]);
  if (type->kind == TypeKind::vector) {
    std::string text = this->type(type) + "(";
    for (std::size_t i = 0; i < value.components.size(); ++i) {
      if (i) text += ", ";
      text += scalar_text(type->scalar, value.components[i]);
    }
    return text + ")";
  }
  std::vector<std::string> elements;
  for (const ConstValue& element : value.elements) elements.push_back(constant(element));
  return array_value(type, elements);
}

std::string Writer::zero(const Type* type) {
  if (type->kind == TypeKind::structure) return zero_struct(*type->structure);
  return constant(zero_value(type));
}

// Builds a whole uniform structure as a value by reading it member by member, since
// uniform_member() gives access to single members. The variable's type has to be a structure.
std::string Writer::uniform_value(const VariableDecl& variable) {
  std::vector<std::string> members;
  for (std::size_t i = 0; i < variable.type->structure->members.size(); ++i) members.push_back(uniform_member(variable, i));
  return struct_value(*variable.type->structure, members);
}

std::string Writer::arguments(const CallExpression& call) {
  std::string text;
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    if (i) text += ", ";
    text += expression(*call.arguments[i]);
  }
  return text;
}

// Differs from expression() for constant arrays, which are spelled out here even if the
// initializer is just a name.
std::string Writer::initializer(const Expression& value) {
  // A constant array is written out element by element, also when it is named: the name may be
  // a module constant that only an initializer at module scope uses, which is never declared.
  if (value.type->kind == TypeKind::array && value.constant) return constant(*value.constant);
  if (value.type->kind == TypeKind::array) {
    // The checker lets only array constructors through here.
    const auto& call = std::get<CallExpression>(value.node);
    std::vector<std::string> elements;
    for (const auto& argument : call.arguments) elements.push_back(expression(*argument));
    return array_value(value.type, elements);
  }
  return expression(value);
}

// Returns the text of an expression. Operators and negative constants come with their own
// parentheses, so callers can join the pieces and the grouping of the syntax tree survives
// whatever the target's precedence rules are.
std::string Writer::expression(const Expression& e) {
  // A value known at compile time replaces the whole expression. For named scalars and vectors
  // this is required and not just shorter, because local() writes no declaration for such
  // constants.
  if (e.constant) {
    if (e.type->kind == TypeKind::array) {
      // A constant array used by name keeps the name, so indexing it does not repeat all its
      // elements at each use. This relies on the array having been declared.
      if (const auto* identifier = std::get_if<IdentifierExpression>(&e.node)) return name(identifier->variable);
    }
    return constant(*e.constant);
  }
  return std::visit(
      [&](const auto& node) -> std::string {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, LiteralExpression>) {
          // A literal carries its constant and is written by the branch above, so arriving here
          // means the tree was not checked.
          base::fatal("wgsl: a literal without its value");
        } else if constexpr (std::is_same_v<Node, IdentifierExpression>) {
          const VariableDecl* variable = node.variable;
          // A uniform read as a whole is no plain variable in the output and has to be assembled
          // from its members.
          if (variable->module_scope && variable->space == AddressSpace::uniform) return uniform_value(*variable);
          return name(variable);
        } else if constexpr (std::is_same_v<Node, CallExpression>) {
          if (std::holds_alternative<ConstructorTarget>(node.target)) return construct(e, node);
          if (const auto* function = std::get_if<BuiltinFunction>(&node.target)) return builtin(e, node, *function);
          const FunctionDecl* callee = std::get<const FunctionDecl*>(node.target);
          return name(callee) + "(" + arguments(node) + ")";
        } else if constexpr (std::is_same_v<Node, MemberExpression>) {
          if (!node.swizzle.empty()) {
            std::string letters;
            // The swizzle holds component indices: 2, 0 is written as ".zx".
            for (std::uint8_t index : node.swizzle) letters += "xyzw"[index];
            return expression(*node.base) + "." + letters;
          }
          const auto* identifier = std::get_if<IdentifierExpression>(&node.base->node);
          // Reading one member straight from a uniform goes to that member. Without this case the
          // base would be written by uniform_value(), which assembles the entire structure just to
          // take one part of it.
          if (identifier && identifier->variable->module_scope && identifier->variable->space == AddressSpace::uniform) {
            return uniform_member(*identifier->variable, static_cast<std::size_t>(node.field));
          }
          return expression(*node.base) + "." +
                 member_name(*node.base->type->structure, static_cast<std::size_t>(node.field));
        } else if constexpr (std::is_same_v<Node, IndexExpression>) {
          return expression(*node.base) + "[" + index_text(*node.index, node.base->type->count) + "]";
        } else if constexpr (std::is_same_v<Node, UnaryExpression>) {
          std::string operand = expression(*node.operand);
          switch (node.op) {
            case UnaryOperator::negate: return "(-" + operand + ")";
            case UnaryOperator::complement: return "(~" + operand + ")";
            case UnaryOperator::logical_not: return logical_not(node.operand->type, operand);
          }
          return operand;
        } else {
          return binary(node.op, *node.left, *node.right, e.type);
        }
      },
      e.node);
}

// A runtime index stays inside the array or vector, as WGSL's bounds rules allow.
std::string Writer::index_text(const Expression& index, std::uint32_t count) {
  std::string value = expression(index);
  // A constant index is a plain number already and needs no clamp.
  if (index.constant) return value;
  // An unsigned index cannot be below zero, so an upper limit is enough. With a count of 4, a u32
  // index of 9 becomes 3; a signed one also has -1 raised to 0. The count must be at least 1, or
  // count - 1 wraps around.
  if (index.type->scalar == ScalarType::u32) return "min(" + value + ", " + unsigned_literal(count - 1) + ")";
  return "clamp(" + value + ", 0, " + std::to_string(count - 1) + ")";
}

std::string Writer::construct(const Expression& e, const CallExpression& call) {
  const Type* target = e.type;
  const auto& args = call.arguments;
  // A constructor without arguments gives the zero value in WGSL; this also ensures that args[0]
  // exists in the cases below.
  if (args.empty()) return zero(target);
  switch (target->kind) {
    case TypeKind::scalar: return value_conversion(target, *args[0]);
    case TypeKind::vector:
      // One scalar fills all components. This has to be tested before the conversion below, which
      // expects argument and target to have the same shape.
      if (args.size() == 1 && args[0]->type->kind == TypeKind::scalar) return splat(target, expression(*args[0]));
      if (args.size() == 1) return value_conversion(target, *args[0]);
      // Several arguments may mix scalars and vectors, as in vec4(v.xy, 0, 1); both target
      // languages accept the same form.
      return type(target) + "(" + arguments(call) + ")";
    case TypeKind::array: {
      std::vector<std::string> elements;
      for (const auto& argument : args) elements.push_back(expression(*argument));
      return array_value(target, elements);
    }
    default: {
      std::vector<std::string> members;
      for (const auto& argument : args) members.push_back(expression(*argument));
      return struct_value(*target->structure, members);
    }
  }
}

// Float to integer conversions saturate in WGSL; GLSL and HLSL leave values out of range undefined.
std::string Writer::value_conversion(const Type* to, const Expression& argument) {
  const Type* from = argument.type;
  std::string value = expression(argument);
  // Types are interned, so comparing addresses is enough to drop a conversion that changes
  // nothing.
  if (from == to) return value;
  if (is_float(from->scalar) && (to->scalar == ScalarType::i32 || to->scalar == ScalarType::u32)) {
    std::string low = to->scalar == ScalarType::i32 ? "(-2147483648.0)" : "0.0";
    // These are the largest floats below 2^31 and 2^32. 2147483647.0 would itself round up to 2^31
    // and be out of range for the cast. With them 3e9 converts to the i32 2147483520, and -5.0
    // converts to the u32 0.
    std::string high = to->scalar == ScalarType::i32 ? "2147483520.0" : "4294967040.0";
    if (from->kind == TypeKind::vector) {
      // The limits are splatted to the type of the argument, not of the target, because the clamp
      // runs on floats before the cast.
      low = splat(from, low);
      high = splat(from, high);
    }
    value = "clamp(" + value + ", " + low + ", " + high + ")";
  }
  return cast(to, value);
}

// Makes sure the division or remainder helper for this type exists and returns its name. Versions
// for different types share the name and are told apart by overloading, while the key includes the
// type so that each is added once.
std::string Writer::integer_helper(BinaryOperator op, const Type* operand) {
  std::string function = op == BinaryOperator::divide ? "_wgsl_div" : "_wgsl_mod";
  std::string t = type(operand);
  if (operand->kind == TypeKind::vector) {
    Type scalar_type{.kind = TypeKind::scalar, .scalar = operand->scalar};
    // The vector version calls the scalar one per component, so the scalar helper has to be added
    // first. For two components the body is built from _wgsl_div(a.x, b.x) and _wgsl_div(a.y,
    // b.y).
    integer_helper(op, &scalar_type);
    std::string body = t + " " + function + "(" + t + " a, " + t + " b) {\n  return " + t + "(";
    for (std::uint32_t i = 0; i < operand->count; ++i) {
      if (i) body += ", ";
      char c = "xyzw"[i];
      body += function + "(a." + c + ", b." + c + ")";
    }
    add_helper(function + t, body + ");\n}\n");
    return function;
  }
  std::string body;
  // 7 / 0 gives 7 and 7 % 0 gives 0. The divisor is replaced by 1 inside the second arm as well,
  // because a shader may evaluate both arms of a conditional and the division must be valid even
  // when its result is dropped.
  if (operand->scalar == ScalarType::u32) {
    std::string zero = unsigned_literal(0), one = unsigned_literal(1);
    body = op == BinaryOperator::divide
               ? "uint _wgsl_div(uint a, uint b) {\n  return b == " + zero + " ? a : a / (b == " + zero + " ? " + one +
                     " : b);\n}\n"
               : "uint _wgsl_mod(uint a, uint b) {\n  return b == " + zero + " ? " + zero + " : a % (b == " + zero +
                     " ? " + one + " : b);\n}\n";
  } else {
    // Division by zero and the one overflowing quotient give the dividend (remainder zero).
    std::string fix = "  bool fix = b == 0 || (a == (-2147483647 - 1) && b == -1);\n  int d = fix ? 1 : b;\n";
    // The remainder is computed from the quotient, since GLSL leaves % undefined for negative
    // operands. For -7 and 2 the quotient truncates to -3, and -7 - 2 * -3 is -1, with the sign of
    // the dividend as in WGSL. Using d in place of b keeps the division valid in the fixed-up
    // cases too.
    body = op == BinaryOperator::divide ? "int _wgsl_div(int a, int b) {\n" + fix + "  return fix ? a : a / d;\n}\n"
                                        : "int _wgsl_mod(int a, int b) {\n" + fix + "  return fix ? 0 : a - d * (a / d);\n}\n";
  }
  add_helper(function + t, body);
  return function;
}

// Writes one operation. statement() also calls it for compound assignments, with the target as the
// left operand and as the type of the result.
std::string Writer::binary(BinaryOperator op, const Expression& left, const Expression& right, const Type* result) {
  std::string l = expression(left), r = expression(right);
  const Type* lt = left.type;
  const Type* rt = right.type;
  using enum BinaryOperator;
  // Widens a scalar operand to the vector type of the result. The helper functions take two
  // operands of the same type, so v / 2 on a three-component integer vector needs the 2 splatted
  // first.
  auto spread = [&] {
    if (lt->kind == TypeKind::scalar && result->kind == TypeKind::vector) l = splat(result, l);
    if (rt->kind == TypeKind::scalar && result->kind == TypeKind::vector) r = splat(result, r);
  };
  switch (op) {
    case divide:
    case remainder:
      if (is_integer(result->scalar)) {
        spread();
        // The operand text is used after spread() has rewritten it, and the helper is chosen by
        // the result type, which both operands now share.
        return integer_helper(op, result) + "(" + l + ", " + r + ")";
      }
      if (op == remainder) {
        spread();
        return float_remainder(result, l, r);
      }
      // Float division needs no helper, and a scalar may stand beside a vector, as both target
      // languages apply it to each component.
      return "(" + l + " / " + r + ")";
    case shift_left:
    case shift_right:
      // WGSL takes the shift amount modulo the bit width.
      if (!right.constant) {
        // Masking with 31 does the modulo for 32-bit values: a shift by 33 becomes a shift by 1.
        // For a vector the mask is splatted to the type of the shift amounts.
        std::string mask = unsigned_literal(31);
        r = "(" + r + " & " + (rt->kind == TypeKind::vector ? splat(rt, mask) : mask) + ")";
      }
      return "(" + l + " " + operator_text(op) + " " + r + ")";
    case equal: case not_equal: case less: case less_equal: case greater: case greater_equal:
      // The operand type is passed on, as the result is boolean and does not tell what is being
      // compared.
      return comparison(op, lt, l, r);
    default: return "(" + l + " " + operator_text(op) + " " + r + ")";
  }
}

// Follows the order of the closure, in which a structure comes after those its members use.
std::string Writer::struct_declarations() {
  std::string out;
  for (const StructDecl* declaration : m_closure.structs) {
    out += "struct " + name(declaration) + " {\n";
    for (std::size_t i = 0; i < declaration->members.size(); ++i) {
      out += "  " + this->declaration(declaration->members[i].type, member_name(*declaration, i)) + ";\n";
    }
    out += "};\n\n";
  }
  return out;
}

void Writer::local(const VariableDecl& declaration, std::string& out, const std::string& indent) {
  if (declaration.kind == VariableKind::constant) {
    // Scalar and vector constants are written where they are used.
    if (declaration.type->kind == TypeKind::array) {
      // A declaration of kind constant has to carry its evaluated value by now; it is dereferenced
      // without a test.
      ConstValue value = *declaration.constant;
      out += indent + "const " + this->declaration(value.type, name(&declaration)) + " = " + constant(value) + ";\n";
    }
    return;
  }
  // WGSL gives a variable without an initializer the zero value, whereas GLSL and HLSL leave it
  // undefined, so the zero is written out.
  std::string value = declaration.initializer ? initializer(*declaration.initializer) : zero(declaration.type);
  out += indent + this->declaration(declaration.type, name(&declaration)) + " = " + value + ";\n";
}

// Appends one statement to `out`, with two spaces per level of `indent`.
void Writer::statement(const Statement& statement, std::string& out, int indent) {
  std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  std::visit(
      [&](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Block>) {
          out += pad + "{\n";
          block(node, out, indent + 1);
          out += pad + "}\n";
        } else if constexpr (std::is_same_v<Node, DeclarationStatement>) {
          local(*node.declaration, out, pad);
        } else if constexpr (std::is_same_v<Node, AssignmentStatement>) {
          std::string target = expression(*node.target);
          // A compound assignment is expanded, so that it follows the same rules as the plain
          // operator: on i32, x /= y becomes x = _wgsl_div(x, y), which a "/=" in the output could
          // not express.
          std::string value = node.op ? binary(*node.op, *node.target, *node.value, node.target->type)
                                      : expression(*node.value);
          out += pad + target + " = " + value + ";\n";
        } else if constexpr (std::is_same_v<Node, IncrementStatement>) {
          out += pad + expression(*node.target) + (node.increment ? "++" : "--") + ";\n";
        } else if constexpr (std::is_same_v<Node, CallStatement>) {
          out += pad + expression(*node.call) + ";\n";
        } else if constexpr (std::is_same_v<Node, ReturnStatement>) {
          out += pad + (node.value ? "return " + expression(*node.value) + ";\n" : "return;\n");
        } else {
          const IfStatement* branch = &node;
          out += pad + "if (" + expression(*branch->condition) + ") {\n";
          // Walks an else-if chain in a loop and not by recursion, so all its branches stay at one
          // indentation level. The loop ends at a missing else or a final else block; any other
          // else branch has to be an if statement.
          while (true) {
            block(branch->then_block, out, indent + 1);
            const Statement* next = branch->else_branch.get();
            if (!next) break;
            if (const auto* else_block = std::get_if<Block>(&next->node)) {
              out += pad + "} else {\n";
              block(*else_block, out, indent + 1);
              break;
            }
            branch = &std::get<IfStatement>(next->node);
            out += pad + "} else if (" + expression(*branch->condition) + ") {\n";
          }
          out += pad + "}\n";
        }
      },
      statement.node);
}

// Writes the statements without braces, as each caller puts its own around them.
void Writer::block(const Block& block, std::string& out, int indent) {
  for (const auto& statement : block.statements) this->statement(*statement, out, indent);
}

// Writes the reached functions, callees first and the entry last. Writing the bodies can add
// helpers, so the helper text must be read after this call although it has to stand before these
// definitions in the output.
std::string Writer::function_definitions() {
  std::string out;
  for (const FunctionDecl* function : m_closure.functions) {
    std::string result = function->return_type->kind == TypeKind::void_type ? "void" : type(function->return_type);
    // The entry is written as an ordinary function named _entry with plain parameters. Its stage
    // inputs and outputs are not handled here, so the output also needs a main function that
    // gathers them and calls it.
    std::string function_name = function == &m_entry ? "_entry" : name(function);
    out += result + " " + function_name + "(";
    for (std::size_t i = 0; i < function->parameters.size(); ++i) {
      if (i) out += ", ";
      out += declaration(function->parameters[i]->type, name(function->parameters[i].get()));
    }
    out += ") {\n";
    block(function->body, out, 1);
    out += "}\n\n";
  }
  return out;
}

}  // namespace gpu::wgsl
