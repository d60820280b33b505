// What the GLSL and HLSL writers share: what one entry point reaches, the C-like statements and
// expressions both languages spell alike, and the helper functions that give integer division,
// remainders, shifts, conversions and indexing WGSL's defined results. Each language fills in
// the hooks where the two differ and lays out its own module.
#pragma once
#include "platform/gpu/wgsl/names.hpp"
#include "platform/gpu/wgsl/syntax.hpp"

#include <string>
#include <vector>

namespace gpu::wgsl {

struct EntryClosure {
  std::vector<const FunctionDecl*> functions;  // callees before callers; the entry point last
  std::vector<const StructDecl*> structs;      // a struct after the structs it holds
  std::vector<const VariableDecl*> globals;    // module variables and constants, in declaration order
  std::vector<TexturePair> texture_pairs;
};

[[nodiscard]] EntryClosure close_over(const Module&, const FunctionDecl& entry);

// One value an entry point takes or gives: a parameter or result, or one member of its struct.
struct IoField {
  const IoAttributes* io = nullptr;
  const Type* type = nullptr;
  std::size_t parameter = 0;  // inputs: which parameter
  int member = -1;            // the member of a struct parameter or result, else -1
};

// Locations ascending, then the built-in values.
[[nodiscard]] std::vector<IoField> entry_inputs(const FunctionDecl&);
[[nodiscard]] std::vector<IoField> entry_outputs(const FunctionDecl&);

// The shortest text that reads back as the same f32, always with a point or an exponent.
[[nodiscard]] std::string float_text(double value);

class Writer {
 public:
  Writer(const Module& module, const FunctionDecl& entry);
  virtual ~Writer() = default;
  [[nodiscard]] virtual Checked<Translation> write() = 0;

 protected:
  // ---- Hooks ----
  virtual std::string type(const Type*) = 0;
  virtual std::string unsigned_literal(std::uint64_t) = 0;
  virtual std::string array_value(const Type* array, const std::vector<std::string>& elements) = 0;
  virtual std::string splat(const Type* vector, const std::string& scalar) = 0;
  virtual std::string cast(const Type* to, const std::string& value) = 0;
  virtual std::string struct_value(const StructDecl&, const std::vector<std::string>& members) = 0;
  virtual std::string zero_struct(const StructDecl&) = 0;
  virtual std::string comparison(BinaryOperator, const Type* operand, const std::string& left,
                                 const std::string& right) = 0;
  virtual std::string logical_not(const Type*, const std::string& value) = 0;
  virtual std::string float_remainder(const Type* result, const std::string& left, const std::string& right) = 0;
  virtual std::string builtin(const Expression&, const CallExpression&, BuiltinFunction) = 0;
  virtual std::string uniform_member(const VariableDecl&, std::size_t member) = 0;

  // ---- Shared pieces ----
  std::string declaration(const Type*, const std::string& name);  // "T name" or "T name[N]"
  std::string uniform_value(const VariableDecl&);  // the whole block, member by member
  std::string expression(const Expression&);
  std::string initializer(const Expression&);  // arrays spelled as the language allows in a declaration
  std::string constant(const ConstValue&);
  std::string zero(const Type*);
  std::string arguments(const CallExpression&);
  std::string name(const void* declaration) const { return m_names.of(declaration); }
  std::string member_name(const StructDecl& declaration, std::size_t index) const {
    return m_names.member(declaration, index);
  }
  std::string struct_declarations();
  std::string function_definitions();  // every reached function; the entry point as `_entry`
  void add_helper(const std::string& key, const std::string& code);

  const Module& m_module;
  const FunctionDecl& m_entry;
  Names m_names;
  EntryClosure m_closure;
  std::string m_helpers;

 private:
  std::string construct(const Expression&, const CallExpression&);
  std::string value_conversion(const Type* to, const Expression& argument);
  std::string binary(BinaryOperator, const Expression& left, const Expression& right, const Type* result);
  std::string integer_helper(BinaryOperator, const Type*);
  std::string index_text(const Expression& index, std::uint32_t count);
  void statement(const Statement&, std::string& out, int indent);
  void block(const Block&, std::string& out, int indent);
  void local(const VariableDecl&, std::string& out, const std::string& indent);

  std::vector<std::string> m_helper_keys;
};

}  // namespace gpu::wgsl

namespace gpu::wgsl {

[[nodiscard]] Checked<Translation> write_glsl(const Module&, const FunctionDecl& entry);
[[nodiscard]] Checked<Translation> write_hlsl(const Module&, const FunctionDecl& entry);

}  // namespace gpu::wgsl
