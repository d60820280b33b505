// Function signatures and bodies: parameters and results, local declarations and scopes,
// assignments, increments, calls, returns and if/else, and the check that a value is returned
// on every path.
#include "platform/gpu/wgsl/checker.hpp"

#include "platform/base/try.hpp"

#include <algorithm>

namespace gpu::wgsl {

namespace {

// Declared ahead because the two functions call each other: a block asks its statements, and a
// nested block or if asks its own blocks.
bool block_returns(const Block& block);

// Goes by the shape of the code and never evaluates a condition, so `if (true) { return 1; }`
// without an else does not count as returning.
bool statement_returns(const Statement& statement) {
  if (std::holds_alternative<ReturnStatement>(statement.node)) return true;
  if (const auto* inner = std::get_if<Block>(&statement.node)) return block_returns(*inner);
  if (const auto* branch = std::get_if<IfStatement>(&statement.node)) {
    // Both arms must return. In `if (a) { return 1; } else if (b) { return 2; }` the inner if has
    // no else, so it yields false and so does the whole chain.
    return branch->else_branch && block_returns(branch->then_block) && statement_returns(*branch->else_branch);
  }
  return false;
}

bool block_returns(const Block& block) {
  // One returning statement is enough, wherever it stands in the block; an empty block yields
  // false.
  return std::ranges::any_of(block.statements, [](const StatementPtr& s) { return statement_returns(*s); });
}

}  // namespace

// Must succeed before check_body runs on the same function, since the body check reads the return
// type set here. It stops at the first problem, which can leave later parameters without a type.
Outcome Checker::check_signature(FunctionDecl& function) {
  auto attributes = TRY(read_attributes(*this, function.attributes, {"vertex", "fragment"}));
  function.stage = attributes.stage;
  bool entry = function.stage.has_value();
  for (std::size_t i = 0; i < function.parameters.size(); ++i) {
    VariableDecl& parameter = *function.parameters[i];
    TRY(check_declared_name(parameter.position, parameter.name));
    // Comparing with earlier parameters is enough to find a duplicate, and it puts the message at
    // the second use of the name.
    for (std::size_t j = 0; j < i; ++j) {
      if (function.parameters[j]->name == parameter.name) {
        return failure(parameter.position, "the parameter '" + parameter.name + "' is declared twice");
      }
    }
    // The parser has to supply a type for each parameter: type_syntax is dereferenced here without
    // a test.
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
    // A function with no written result gets the void type instead of null, so the body and return
    // checks can read its kind directly.
    function.return_type = m_types.void_type();
  }
  return {};
}

// m_function and m_scopes describe the function being checked and are set for the length of this
// call; check_statement and check_local depend on them.
Outcome Checker::check_body(FunctionDecl& function) {
  m_function = &function;
  m_scopes.assign(1, {});
  for (const auto& parameter : function.parameters) m_scopes.back().push_back(parameter.get());
  // Passing false keeps the body in the scope that already holds the parameters. A top-level `let
  // x` therefore clashes with a parameter `x`, while one in a nested block may shadow it.
  auto outcome = check_block(function.body, false);
  // The outcome is kept in a variable and the state reset before TRY, because TRY returns on
  // failure and would otherwise leave m_function and the scopes pointing at this function.
  m_scopes.clear();
  m_function = nullptr;
  TRY(std::move(outcome));
  // Runs after the body has passed, so errors inside statements are reported first. A void
  // function may simply run off its end.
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
    // Leaves the loop instead of returning, so that the scope opened above is popped on failure
    // too.
    if (!outcome) break;
  }
  if (new_scope) m_scopes.pop_back();
  return outcome;
}

// Also takes declarations with module_scope set; these skip the duplicate test and are not added
// to m_scopes, which may have no scope to look at.
Outcome Checker::check_local(VariableDecl& declaration) {
  TRY(check_declared_name(declaration.position, declaration.name));
  if (!declaration.module_scope) {
    // The innermost scope alone is searched, so a name from an outer block can be declared again.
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
    // The declaration joins m_scopes at the very end, so in `let x = x + 1` the initializer cannot
    // find the new `x` there.
    TRY(check_expression(initializer));
    TRY(check_value(initializer, ValueUse::declaration));
    // A written type wins and the initializer is converted to it. Without one, `let a = 1` has to
    // settle on a concrete type, i32, while `const a = 1` keeps its abstract type and can still
    // adapt where it is used.
    if (declaration.type) {
      TRY(convert(initializer, declaration.type, "the initializer"));
    } else if (declaration.kind != VariableKind::constant) {
      TRY(concretize(initializer));
      declaration.type = initializer.type;
    } else {
      declaration.type = initializer.type;
    }
    if (declaration.kind == VariableKind::constant) {
      // Tested after any conversion above, so the stored constant is the one the initializer holds
      // once it has the declared type.
      if (!initializer.constant) {
        return failure(initializer.position, "a 'const' needs a constant expression");
      }
      declaration.constant = initializer.constant;
    }
  }
  // Reached for a `var x;` with neither type nor initializer, as every other kind has been turned
  // away without an initializer.
  if (!declaration.type) return failure(declaration.position, "'" + declaration.name + "' needs a type");
  if (!is_constructible(declaration.type)) {
    return failure(declaration.position, std::string("a '") + keyword + "' cannot hold a " + type_name(declaration.type));
  }
  if (declaration.kind == VariableKind::constant && declaration.type->kind == TypeKind::structure) {
    return failure(declaration.position, "struct constants are not supported");
  }
  // A let or const gets this space as well, so writable_root must test the kind along with the
  // space.
  declaration.space = AddressSpace::function;
  declaration.state = VariableDecl::State::checked;
  if (!declaration.module_scope) m_scopes.back().push_back(&declaration);
  return {};
}

namespace {

// Finds the variable that an assignment would change, or explains why there is none. The target
// must have been through check_expression, which fills in its reference_root and type.
Checked<const VariableDecl*> writable_root(const Expression& target) {
  const VariableDecl* root = target.reference_root;
  if (!root) {
    // Name the value when the target is a let, a parameter or a constant (or a part of one).
    const Expression* inner = &target;
    // Peels members and indexes down to the innermost base: `p.a[2]` goes to `p.a` and then to
    // `p`.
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
    // A var that lands here gets the general message below, since saying it is not a 'var' would
    // be untrue.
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
  // Comes before the last message because a uniform can itself be declared with `var`.
  if (root->space == AddressSpace::uniform) return failure(target.position, "uniform values are read-only");
  return failure(target.position, "'" + root->name + "' is not a 'var' and cannot be assigned to");
}

}  // namespace

Outcome Checker::check_statement(Statement& statement) {
  // Looks at the root variable, so writing one part of a module variable, as in `g.x = 1.0`, marks
  // the function just as writing the whole does.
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
            // A compound assignment is typed as the binary operation and must give back exactly
            // the target's type. With an f32 `f` and a vec3<f32> `v`, `v *= f` passes, but `f *=
            // v` gives a vec3<f32> and fails. Types are interned, so comparing pointers is enough.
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
          // The kind is tested as well because a vector also stores its element in `scalar`: a
          // vec2<i32> would pass on i32 alone.
          if (type->kind != TypeKind::scalar || (type->scalar != ScalarType::i32 && type->scalar != ScalarType::u32)) {
            return failure(statement.position, "'++' and '--' need an i32 or u32 variable");
          }
          return {};
        } else if constexpr (std::is_same_v<Node, CallStatement>) {
          TRY(check_expression(*node.call));
          // Relies on the parser placing nothing but call expressions here, as std::get throws
          // otherwise. The target is read after check_expression has resolved it.
          const auto& call = std::get<CallExpression>(node.call->node);
          // Builtins and constructors are refused as statements; a declared function is accepted
          // even when it returns a value.
          if (!std::holds_alternative<const FunctionDecl*>(call.target)) {
            return failure(statement.position, "the result of '" + call.callee.name + "' must be used");
          }
          return {};
        } else if constexpr (std::is_same_v<Node, ReturnStatement>) {
          const Type* expected = m_function->return_type;
          // block_returns counts a bare `return;` as returning, so this test is what ensures that
          // a value is really there.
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
          // Stops the build if Statement gains a new alternative that has no branch above.
          static_assert(std::is_same_v<Node, IfStatement>);
          TRY(check_expression(*node.condition));
          // The bool type is interned, so one pointer comparison also rules out vectors of bool.
          if (node.condition->type != m_types.scalar(ScalarType::boolean)) {
            return failure(node.condition->position,
                           "the condition must be a bool, found " + type_name(node.condition->type));
          }
          TRY(check_block(node.then_block, true));
          // The else branch is a statement of its own: a block opens its scope through the Block
          // case, and an `else if` comes back to this one.
          if (node.else_branch) TRY(check_statement(*node.else_branch));
          return {};
        }
      },
      statement.node);
}


}  // namespace gpu::wgsl
