// The syntax tree the parser builds and the checker completes: every expression gets its type,
// its constant value where it has one and what its names refer to; declarations get their
// layouts, attributes and what each function uses. The module owns every node; nodes point at
// one another only within one module.
#pragma once
#include "platform/gpu/wgsl/translate.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gpu::wgsl {

struct SourcePosition {
  std::uint32_t line = 1, column = 1;
};

[[nodiscard]] inline std::unexpected<Diagnostic> failure(SourcePosition at, std::string message) {
  return std::unexpected(Diagnostic{.line = at.line, .column = at.column, .message = std::move(message)});
}

template <class T> using Checked = std::expected<T, Diagnostic>;
using Outcome = std::expected<void, Diagnostic>;

// ---- Types -------------------------------------------------------------------------------------

enum class ScalarType : std::uint8_t { boolean, abstract_int, abstract_float, i32, u32, f32 };
enum class TypeKind : std::uint8_t { void_type, scalar, vector, array, structure, texture_2d, sampler };

struct StructDecl;

// Types are interned by the module's TypeTable: two types are equal when their pointers are.
struct Type {
  TypeKind kind = TypeKind::void_type;
  ScalarType scalar = ScalarType::boolean;  // scalar; vector element
  std::uint32_t count = 0;                  // vector width; array length
  const Type* element = nullptr;            // array element
  const StructDecl* structure = nullptr;
};

class TypeTable {
 public:
  const Type* void_type();
  const Type* scalar(ScalarType);
  const Type* vector(ScalarType, std::uint32_t width);
  const Type* array(const Type* element, std::uint32_t count);
  const Type* structure(const StructDecl*);
  const Type* texture_2d();
  const Type* sampler();
  // The same shape (scalar, vector or array of them) with another scalar type.
  const Type* with_scalar(const Type* shape, ScalarType);

 private:
  const Type* intern(const Type&);
  std::deque<Type> m_types;
};

[[nodiscard]] bool is_abstract(ScalarType);
[[nodiscard]] bool is_integer(ScalarType);  // abstract int, i32, u32
[[nodiscard]] bool is_float(ScalarType);    // abstract float, f32
[[nodiscard]] bool is_scalar_or_vector(const Type*);
// The scalar of a scalar or vector, or of the innermost array element.
[[nodiscard]] std::optional<ScalarType> leaf_scalar(const Type*);
[[nodiscard]] bool contains_abstract(const Type*);
[[nodiscard]] std::string type_name(const Type*);  // WGSL spelling, for messages

// ---- Constant values ---------------------------------------------------------------------------

// Integers and booleans use `integer`, floats `real`.
struct ScalarValue {
  std::int64_t integer = 0;
  double real = 0;
};

struct ConstValue {
  const Type* type = nullptr;
  std::vector<ScalarValue> components;  // scalar: one; vector: its width
  std::vector<ConstValue> elements;     // array
};

// ---- Expressions -------------------------------------------------------------------------------

enum class UnaryOperator : std::uint8_t { negate, logical_not, complement };
enum class BinaryOperator : std::uint8_t {
  add, subtract, multiply, divide, remainder,
  bit_and, bit_or, bit_xor, shift_left, shift_right,
  logical_and, logical_or,
  equal, not_equal, less, less_equal, greater, greater_equal,
};

[[nodiscard]] const char* operator_text(BinaryOperator);

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

// A name with an optional template list, as in `vec2<f32>` or `array<f32, 3>`.
struct TemplatedName {
  SourcePosition position;
  std::string name;
  bool has_template = false;
  std::vector<ExpressionPtr> arguments;
};

struct VariableDecl;
struct FunctionDecl;

enum class BuiltinFunction : std::uint8_t {
  abs, min, max, clamp, floor, ceil, fract, trunc, sqrt, pow, exp, exp2, log, log2, sin, cos,
  step, smoothstep, mix, dot, length, distance, normalize, sign, saturate, all, any, select,
  texture_sample, texture_sample_level, texture_load, texture_dimensions,
};

struct LiteralExpression {
  ScalarType scalar = ScalarType::abstract_int;
  ScalarValue value;
};
struct IdentifierExpression {
  TemplatedName name;
  const VariableDecl* variable = nullptr;  // checker
};
struct ConstructorTarget { const Type* type = nullptr; };
using CallTarget = std::variant<std::monostate, ConstructorTarget, BuiltinFunction, const FunctionDecl*>;
struct CallExpression {
  TemplatedName callee;
  std::vector<ExpressionPtr> arguments;
  CallTarget target;  // checker
};
struct MemberExpression {
  ExpressionPtr base;
  std::string member;
  SourcePosition member_position;
  std::vector<std::uint8_t> swizzle;  // checker: component indices of a vector swizzle
  int field = -1;                     // checker: member index of a struct
};
struct IndexExpression {
  ExpressionPtr base;
  ExpressionPtr index;
};
struct UnaryExpression {
  UnaryOperator op{};
  ExpressionPtr operand;
};
struct BinaryExpression {
  BinaryOperator op{};
  ExpressionPtr left, right;
};

struct Expression {
  SourcePosition position;
  std::variant<LiteralExpression, IdentifierExpression, CallExpression, MemberExpression,
               IndexExpression, UnaryExpression, BinaryExpression>
      node;
  std::uint32_t depth = 1;  // height of this subtree, bounded by the parser

  // Filled by the checker.
  const Type* type = nullptr;
  std::optional<ConstValue> constant;
  const VariableDecl* reference_root = nullptr;  // a memory location inside this variable
};

// ---- Statements --------------------------------------------------------------------------------

struct Statement;
using StatementPtr = std::unique_ptr<Statement>;

struct Block {
  std::vector<StatementPtr> statements;
};
struct DeclarationStatement {
  std::unique_ptr<VariableDecl> declaration;
};
struct AssignmentStatement {
  std::optional<BinaryOperator> op;  // compound assignment
  ExpressionPtr target, value;
};
struct IncrementStatement {
  ExpressionPtr target;
  bool increment = true;
};
struct CallStatement {
  ExpressionPtr call;
};
struct ReturnStatement {
  ExpressionPtr value;  // may be empty
};
struct IfStatement {
  ExpressionPtr condition;
  Block then_block;
  StatementPtr else_branch;  // a block or another if statement; may be empty
};

struct Statement {
  SourcePosition position;
  std::variant<Block, DeclarationStatement, AssignmentStatement, IncrementStatement, CallStatement,
               ReturnStatement, IfStatement>
      node;
};

// ---- Declarations ------------------------------------------------------------------------------

struct Attribute {
  SourcePosition position;
  std::string name;
  std::vector<ExpressionPtr> arguments;
};

enum class BuiltinValue : std::uint8_t { position, vertex_index };

// What an entry point's parameter, result or struct member carries across a stage boundary.
struct IoAttributes {
  std::optional<std::uint32_t> location;
  std::optional<BuiltinValue> builtin;
  bool flat = false;
  SourcePosition position;
};

struct StructMember {
  SourcePosition position;
  std::string name;
  TemplatedName type_syntax;
  std::vector<Attribute> attributes;
  const Type* type = nullptr;  // checker
  IoAttributes io;
  std::uint32_t offset = 0, size = 0, align = 0;
};

struct StructDecl {
  SourcePosition position;
  std::string name;
  std::vector<StructMember> members;
  std::uint32_t size = 0, align = 0;  // WGSL layout
  enum class State : std::uint8_t { unchecked, checking, checked } state = State::unchecked;
};

enum class VariableKind : std::uint8_t { var, let, constant, parameter };
enum class AddressSpace : std::uint8_t { function, private_space, uniform, handle };

struct VariableDecl {
  SourcePosition position;
  VariableKind kind = VariableKind::var;
  AddressSpace space = AddressSpace::function;
  bool module_scope = false;
  std::string name;
  std::optional<TemplatedName> type_syntax;
  std::optional<std::string> address_space_syntax;  // var<...>
  SourcePosition address_space_position;
  ExpressionPtr initializer;
  std::vector<Attribute> attributes;

  // Filled by the checker.
  const Type* type = nullptr;
  std::optional<ConstValue> constant;
  std::optional<std::uint32_t> group, binding;
  IoAttributes io;  // parameters of entry points
  enum class State : std::uint8_t { unchecked, checking, checked } state = State::unchecked;
};

struct TexturePair {
  const VariableDecl* texture = nullptr;
  const VariableDecl* sampler = nullptr;  // none for loads and dimensions
  friend bool operator==(const TexturePair&, const TexturePair&) = default;
};

struct FunctionDecl {
  SourcePosition position;
  std::string name;
  std::vector<std::unique_ptr<VariableDecl>> parameters;
  std::vector<Attribute> attributes;
  std::optional<TemplatedName> return_syntax;
  std::vector<Attribute> return_attributes;
  Block body;

  // Filled by the checker.
  const Type* return_type = nullptr;
  IoAttributes return_io;
  std::optional<Stage> stage;
  std::vector<const FunctionDecl*> callees;        // direct, first call first
  std::vector<SourcePosition> callee_positions;    // where each callee is first called
  std::vector<const VariableDecl*> globals;        // module variables used directly
  std::vector<TexturePair> texture_pairs;          // direct
  std::optional<SourcePosition> implicit_derivatives;  // first textureSample
  bool writes_module_variables = false;            // directly or through callees
};

struct Module {
  TypeTable types;
  std::vector<std::unique_ptr<StructDecl>> structs;
  std::vector<std::unique_ptr<VariableDecl>> globals;  // var and const
  std::vector<std::unique_ptr<FunctionDecl>> functions;
  ModuleInfo info;
};

// ---- Front-end steps ---------------------------------------------------------------------------

// Deep nesting ends in a diagnostic instead of a deep recursion in any later step.
inline constexpr std::uint32_t max_nesting = 96;

[[nodiscard]] Checked<std::unique_ptr<Module>> parse_module(std::string_view source);
[[nodiscard]] Outcome check_module(Module&);

}  // namespace gpu::wgsl
