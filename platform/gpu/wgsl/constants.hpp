// Constant values: the conversions and operators of WGSL's constant expressions, with its
// errors (overflow, division by zero, values out of range) as diagnostics.
#pragma once
#include "platform/gpu/wgsl/syntax.hpp"

namespace gpu::wgsl {

enum class Conversion : std::uint8_t {
  automatic,  // from an abstract type, keeping the value or failing
  value,      // a conversion constructor such as i32(x): truncates, reinterprets, saturates
};

// `target` has the shape of `value`'s type (same vector width or array length).
[[nodiscard]] Checked<ConstValue> convert_constant(const ConstValue& value, const Type* target, Conversion,
                                                   SourcePosition, TypeTable&);

// Operands already have the operation's element type; a scalar operand of a vector operation is
// spread over the vector's width. `result` is the operation's type.
[[nodiscard]] Checked<ConstValue> fold_unary(UnaryOperator, const ConstValue&, SourcePosition);
[[nodiscard]] Checked<ConstValue> fold_binary(BinaryOperator, const ConstValue& left, const ConstValue& right,
                                              const Type* result, SourcePosition);

[[nodiscard]] ConstValue zero_value(const Type*);
[[nodiscard]] ConstValue scalar_constant(const Type*, ScalarValue);

}  // namespace gpu::wgsl
