// Entry points and what they reach: their stage interfaces, recursion, where calls that write
// module variables may stand, and the module's summary of resources and entry points.
#include "platform/gpu/wgsl/checker.hpp"

#include "platform/base/try.hpp"

#include <algorithm>
#include <set>

namespace gpu::wgsl {

// ---- Entry points ------------------------------------------------------------------------------

namespace {

// Returns nothing for types that cannot cross a stage interface at a location, such as booleans
// and structs; add turns that into a diagnostic.
std::optional<ScalarKind> io_scalar(const Type* type) {
  if (!is_scalar_or_vector(type)) return std::nullopt;
  switch (type->scalar) {
    case ScalarType::f32: return ScalarKind::f32;
    case ScalarType::i32: return ScalarKind::i32;
    case ScalarType::u32: return ScalarKind::u32;
    default: return std::nullopt;
  }
}

// Gathers one direction of an entry point's interface. One collector serves all parameters, or the
// whole result, so a location or built-in repeated across separate parameters and struct members
// is caught. `stage` and `input` together select the rules that apply.
struct IoCollector {
  Stage stage;
  bool input;
  std::vector<IoValue> values;
  std::set<std::uint32_t> locations;
  bool position = false, vertex_index = false;

  // Checks a single non-struct value. Built-ins are only recorded in the flags, while location
  // values are appended to `values` in declaration order, which check_entry_point later sorts.
  Outcome add(const IoAttributes& io, const Type* type, SourcePosition at, const std::string& name) {
    if (!io.location && !io.builtin) {
      return failure(at, "'" + name + "' needs '@location' or '@builtin' in an entry point");
    }
    if (io.builtin) {
      BuiltinValue builtin = *io.builtin;
      if (builtin == BuiltinValue::position) {
        // A vertex shader produces the position and a fragment shader receives it; the other two
        // combinations are refused.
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
    // True for vertex outputs and fragment inputs, the values that pass through the rasterizer.
    // Integers cannot be interpolated there, hence the demand for flat; vertex inputs and fragment
    // outputs may be integers without it.
    bool between_stages = (stage == Stage::vertex && !input) || (stage == Stage::fragment && input);
    if (between_stages && *scalar != ScalarKind::f32 && !io.flat) {
      return failure(at, "integer values between stages need '@interpolate(flat)'");
    }
    // The insertion doubles as the duplicate test: its second result is false when the location
    // was already taken.
    if (!locations.insert(*io.location).second) {
      return failure(io.position, "location " + std::to_string(*io.location) + " is used twice");
    }
    values.push_back(IoValue{.location = *io.location, .scalar = *scalar,
                             .components = type->kind == TypeKind::vector ? type->count : 1});
    return {};
  }

  // Flattens one level of struct, so members are checked as if each were a separate parameter.
  // Attributes belong on the members, and a struct inside a struct is refused, which keeps this
  // free of recursion.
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

// Needs `function.stage` to be set and the parameter and return types to be resolved. The entry
// point is added to the module's summary only after both directions have passed, in the order in
// which entry points are checked.
Outcome Checker::check_entry_point(FunctionDecl& function) {
  Stage stage = *function.stage;
  IoCollector inputs{.stage = stage, .input = true, .values = {}, .locations = {}};
  for (const auto& parameter : function.parameters) {
    TRY(inputs.add_value(parameter->io, parameter->type, parameter->position, parameter->name));
  }
  IoCollector outputs{.stage = stage, .input = false, .values = {}, .locations = {}};
  // A function without a result has no return syntax to take a position from, so the missing
  // vertex position is reported here at the function itself.
  if (function.return_type->kind != TypeKind::void_type) {
    TRY(outputs.add_value(function.return_io, function.return_type, function.return_syntax->position, "the result"));
  } else if (stage == Stage::vertex) {
    return failure(function.position, "a vertex entry point must return '@builtin(position)'");
  }
  // Covers a vertex result that exists but lacks the position; the flag is set whether it was a
  // struct member or the direct result.
  if (stage == Stage::vertex && !outputs.position) {
    return failure(function.position, "a vertex entry point must return '@builtin(position)'");
  }
  // Locations are unique within a direction, so sorting by them gives one definite order that does
  // not depend on how the parameters were declared.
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
  // `whole_value` describes only the outermost expression; every nested one is visited with false.
  // If g writes module variables, `let x = g();` passes, while `let x = g() + 1;` and `let x =
  // f(g());` are refused.
  if (const auto* call = std::get_if<CallExpression>(&expression.node)) {
    if (const auto* callee = std::get_if<const FunctionDecl*>(&call->target)) {
      if ((*callee)->writes_module_variables && !whole_value) {
        return failure(expression.position, "a call to '" + (*callee)->name +
                                                "', which writes module variables, must be a whole statement or value");
      }
    }
    // Arguments are visited for every kind of call, since a writing call may also be nested in a
    // built-in function or a constructor.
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

// Looks at the outermost call only. That is enough for assignments, because a writing call nested
// deeper in the value is refused by check_effect_placement.
bool writes_module_variables(const Expression& expression) {
  const auto* call = std::get_if<CallExpression>(&expression.node);
  const auto* callee = call ? std::get_if<const FunctionDecl*>(&call->target) : nullptr;
  return callee && (*callee)->writes_module_variables;
}

// Follows the target down through members and indices, so `s.items[i].x` is found to depend on
// `i`. An index with a known constant value does not count, as evaluating it early or late makes
// no difference.
bool has_runtime_index(const Expression& target) {
  if (const auto* member = std::get_if<MemberExpression>(&target.node)) return has_runtime_index(*member->base);
  if (const auto* index = std::get_if<IndexExpression>(&target.node)) {
    return !index->index->constant || has_runtime_index(*index->base);
  }
  return false;
}

// Declared ahead because blocks and statements call each other.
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
          // A writing call may not appear inside the target at all, for example as an index.
          TRY(check_effect_placement(*node.target, false));
          // GLSL and HLSL may evaluate the call before the target's index; WGSL takes the index first.
          if (writes_module_variables(*node.value) && has_runtime_index(*node.target)) {
            return failure(node.value->position,
                           "a call that writes module variables cannot be assigned through a run-time index");
          }
          // With a compound operator the value is an operand next to the old target, so `x += g()`
          // is refused when g writes module variables, while `x = g()` is accepted.
          return check_effect_placement(*node.value, !node.op);
        } else if constexpr (std::is_same_v<Node, IncrementStatement>) {
          return check_effect_placement(*node.target, false);
        } else if constexpr (std::is_same_v<Node, CallStatement>) {
          return check_effect_placement(*node.call, true);
        } else if constexpr (std::is_same_v<Node, ReturnStatement>) {
          if (node.value) return check_effect_placement(*node.value, true);
          return {};
        } else {
          // The condition is evaluated by itself before either branch, so a writing call may be
          // the whole of it.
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

// Runs three passes whose order matters: reject recursion, spread the write flag from callees to
// callers, then check where writing calls stand. The last pass reads the finished flags; run
// earlier, it would miss functions that write only through a callee.
Outcome Checker::analyse_calls() {
  // Recursion, found by a depth-first walk; WGSL has none, and the writers rely on that to order
  // functions callees first.
  enum class Mark : std::uint8_t { none, active, done };
  // Looking up a function not yet seen inserts `none`, the enumerator with value zero, so the map
  // needs no setup. `active` means the function is on the current call path, `done` that its
  // callees have all been walked.
  std::unordered_map<const FunctionDecl*, Mark> marks;
  auto visit = [&](auto& self, const FunctionDecl* function) -> Outcome {
    marks[function] = Mark::active;
    // The index is needed because callee_positions runs parallel to callees and supplies the place
    // to report. If a calls b and b calls a, the diagnostic points at the call inside b.
    for (std::size_t i = 0; i < function->callees.size(); ++i) {
      const FunctionDecl* callee = function->callees[i];
      if (marks[callee] == Mark::active) {
        return failure(function->callee_positions[i], "recursion is not allowed: '" + callee->name +
                                                          "' is already being called here");
      }
      // A callee marked `done` is skipped, so two functions sharing a helper are neither mistaken
      // for recursion nor walked twice.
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

// Which resources each stage uses, and no derivatives in a vertex shader.
Outcome Checker::summarise() {
  // What each entry point reaches.
  auto reach = [](const FunctionDecl* entry) {
    // Serves as both result and work list, starting with the entry point itself. The loop goes by
    // index because push_back may move the storage while it runs, and the search before each
    // insertion keeps a shared helper from appearing twice.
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
    // Variables without a group are not resources. The binding is read without a test, so a
    // variable with a group must also have a binding by now.
    if (!declaration->group) continue;
    Resource resource{.group = *declaration->group, .binding = *declaration->binding, .kind = {},
                      .name = declaration->name, .min_binding_size = 0};
    if (declaration->type->kind == TypeKind::structure) {
      resource.kind = ResourceKind::uniform_buffer;
      resource.min_binding_size = declaration->type->structure->size;
    } else {
      // Anything that is neither a struct nor a 2D texture is listed as a sampler, so other types
      // must have been refused before this point.
      resource.kind = declaration->type->kind == TypeKind::texture_2d ? ResourceKind::texture_2d_float
                                                                      : ResourceKind::sampler;
    }
    // Usage is collected over all entry points of a stage, including what their helpers touch. A
    // resource that none of them reaches stays in the list.
    for (auto& function : m_module.functions) {
      if (!function->stage) continue;
      for (const FunctionDecl* reached : reach(function.get())) {
        if (std::ranges::find(reached->globals, declaration.get()) == reached->globals.end()) continue;
        (*function->stage == Stage::vertex ? resource.used_by_vertex : resource.used_by_fragment) = true;
      }
    }
    resources.push_back(std::move(resource));
  }
  // Orders by group first and then by binding, so group 0 binding 3 comes before group 1 binding
  // 0.
  std::ranges::sort(resources, [](const Resource& a, const Resource& b) {
    return std::pair(a.group, a.binding) < std::pair(b.group, b.binding);
  });
  m_module.info.resources = std::move(resources);

  for (auto& function : m_module.functions) {
    // Helpers have an empty stage, which also compares unequal to vertex and is skipped. A helper
    // that samples is thus accepted unless some vertex entry point reaches it.
    if (function->stage != Stage::vertex) continue;
    for (const FunctionDecl* reached : reach(function.get())) {
      if (reached->implicit_derivatives) {
        // Reported at the sampling call, which may be in a helper, so the message also names the
        // entry point that leads there.
        return failure(*reached->implicit_derivatives,
                       "textureSample is only allowed in fragment shaders (it is reached from '" + function->name + "')");
      }
    }
  }
  return {};
}

}  // namespace gpu::wgsl
