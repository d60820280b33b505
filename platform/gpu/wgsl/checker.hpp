// The checker's working state, shared by its parts: checker.cpp (module scope, types,
// attributes, module declarations), statements.cpp (functions and statements), expressions.cpp
// (expressions, conversions, constructors, built-in functions) and entry_points.cpp (stage
// interfaces, the call graph and the module's summary).
#pragma once
#include "platform/gpu/wgsl/syntax.hpp"

#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace gpu::wgsl {

using ModuleName = std::variant<StructDecl*, VariableDecl*, FunctionDecl*>;

// Where a value goes: the checker refuses array values everywhere but in declarations.
enum class ValueUse : std::uint8_t { declaration, other };

class Checker {
 public:
  explicit Checker(Module& module) : m_module(module), m_types(module.types) {}
  Outcome run();

  // ---- checker.cpp, statements.cpp, entry_points.cpp ----
  Checked<const Type*> resolve_type(const TemplatedName&);
  Checked<const Type*> type_argument(const Expression&);
  Outcome check_struct(StructDecl&);
  Outcome check_global(VariableDecl&);
  Outcome check_signature(FunctionDecl&);
  Outcome check_body(FunctionDecl&);
  Outcome check_block(Block&, bool new_scope);
  Outcome check_statement(Statement&);
  Outcome check_local(VariableDecl&);
  Outcome check_entry_point(FunctionDecl&);
  Outcome analyse_calls();
  Outcome summarise();
  Checked<std::uint32_t> constant_u32(const Expression&, std::string_view what);
  void note_global(const VariableDecl*);

  // Names visible at this point: locals innermost first, then module scope.
  const VariableDecl* find_local(std::string_view) const;
  const ModuleName* find_module_name(std::string_view) const;

  // ---- expressions.cpp ----
  Outcome check_expression(Expression&);
  // Converts to `target` by WGSL's automatic conversions (abstract numbers only).
  Outcome convert(Expression&, const Type* target, std::string_view context);
  // Gives an abstract expression its default type (abstract-int: i32, abstract-float: f32).
  Outcome concretize(Expression&);
  Outcome check_value(Expression&, ValueUse);
  // The type of `left op right`, converting abstract operands; shared with compound assignment.
  Checked<const Type*> binary_type(BinaryOperator, Expression& left, Expression& right, SourcePosition);

  Module& m_module;
  TypeTable& m_types;
  std::unordered_map<std::string, ModuleName> m_module_names;
  std::vector<std::vector<const VariableDecl*>> m_scopes;
  FunctionDecl* m_function = nullptr;

 private:
  Outcome check_identifier(Expression&, IdentifierExpression&);
  Outcome check_call(Expression&, CallExpression&);
  Outcome check_member(Expression&, MemberExpression&);
  Outcome check_index(Expression&, IndexExpression&);
  Outcome check_unary(Expression&, UnaryExpression&);
  Outcome check_binary(Expression&, BinaryExpression&);
  Outcome check_constructor(Expression&, CallExpression&, const Type* type_or_null, std::string_view generator);
  Outcome check_builtin(Expression&, CallExpression&, BuiltinFunction);
  Outcome check_texture_builtin(Expression&, CallExpression&, BuiltinFunction);
  Outcome check_user_call(Expression&, CallExpression&, FunctionDecl&);
  Checked<ScalarType> unify_scalars(std::vector<Expression*> operands, SourcePosition, std::string_view what);
};

struct ParsedAttributes {
  IoAttributes io;
  std::optional<std::uint32_t> group, binding;
  std::optional<Stage> stage;
};

// Reads the attributes a declaration may carry; `allowed` lists the names that fit it.
[[nodiscard]] Checked<ParsedAttributes> read_attributes(Checker&, const std::vector<Attribute>&,
                                                        std::initializer_list<std::string_view> allowed);
[[nodiscard]] Outcome check_declared_name(SourcePosition, const std::string& name);
[[nodiscard]] bool is_constructible(const Type*);
[[nodiscard]] std::optional<BuiltinFunction> builtin_function(std::string_view name);
[[nodiscard]] bool is_predeclared_type_name(std::string_view);
[[nodiscard]] bool is_reserved_word(std::string_view);

}  // namespace gpu::wgsl
