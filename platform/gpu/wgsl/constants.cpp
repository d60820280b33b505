/*
 * Evaluates constant conversions and operators one component at a time, on scalars that keep
 * integers and booleans in a signed 64-bit field and floating-point numbers in a double. The three
 * public operations, convert_constant, fold_unary and fold_binary, walk a value's components and
 * pass each scalar to the helpers above them, whose arithmetic results go through the range checks
 * in fit or fit_real. The first component that fails ends the whole operation with a diagnostic at
 * the caller's source position. No state is kept between calls, and operands are left unchanged
 * because each result is a new value.
 */
#include "platform/gpu/wgsl/constants.hpp"

#include "platform/base/try.hpp"

#include <cmath>
#include <limits>

namespace gpu::wgsl {
namespace {

// Kept as signed 64-bit values, u32's maximum included, so that comparing them with a negative
// number never turns that number into a large unsigned one.
constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
// The largest f32 values at or below the i32 and u32 maxima.
constexpr double f32_below_i32_max = 2147483520.0;
constexpr double f32_below_u32_max = 4294967040.0;

std::unexpected<Diagnostic> overflow(SourcePosition at, ScalarType scalar) {
  const char* name = scalar == ScalarType::i32   ? "i32"
                     : scalar == ScalarType::u32 ? "u32"
                     : scalar == ScalarType::f32 ? "f32"
                                                 : "abstract-int";
  return failure(at, std::string("constant expression overflows ") + name);
}

// Takes a result computed in 128 bits and narrows it only after the range check, so an overflow is
// still visible here. For i32, 2147483647 + 1 arrives as 2147483648 and is refused instead of
// wrapping.
Checked<ScalarValue> fit(ScalarType scalar, __int128 value, SourcePosition at) {
  bool fits = true;
  switch (scalar) {
    case ScalarType::i32: fits = value >= i32_min && value <= i32_max; break;
    case ScalarType::u32: fits = value >= 0 && value <= u32_max; break;
    default:
      // Any type other than i32 and u32 is held to the full range of the 64-bit field, which is
      // the range of abstract-int.
      fits = value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max();
  }
  if (!fits) return overflow(at, scalar);
  return ScalarValue{.integer = static_cast<std::int64_t>(value), .real = 0};
}

// The floating-point counterpart of fit. For f32 the returned double holds a value already rounded
// to float, which later f32 operations rely on; other types keep double precision and only have to
// be finite.
Checked<ScalarValue> fit_real(ScalarType scalar, double value, SourcePosition at) {
  if (scalar == ScalarType::f32) {
    // The test comes before the narrowing cast, so the cast only sees values within float's range.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
      return overflow(at, scalar);
    }
    return ScalarValue{.integer = 0, .real = static_cast<float>(value)};
  }
  if (!std::isfinite(value)) return failure(at, "constant expression is not a finite number");
  return ScalarValue{.integer = 0, .real = value};
}

// An f32 operation happens in f32: its operands already are f32 values, and the result rounds.
double round_for(ScalarType scalar, double value) {
  return scalar == ScalarType::f32 ? static_cast<double>(static_cast<float>(value)) : value;
}

// Converts one scalar. An automatic conversion keeps an integer's value or fails, though a
// conversion to f32 may round; a value conversion may truncate, clamp or reinterpret bits.
// Abstract sources are expected on the automatic path, and convert_constant arranges the steps
// that way.
Checked<ScalarValue> convert_scalar(ScalarValue value, ScalarType from, ScalarType to, Conversion conversion,
                                    SourcePosition at) {
  if (from == to) return value;
  if (conversion == Conversion::automatic) {
    if (from == ScalarType::abstract_int && (to == ScalarType::i32 || to == ScalarType::u32)) {
      if (to == ScalarType::i32 && (value.integer < i32_min || value.integer > i32_max)) {
        return failure(at, "value " + std::to_string(value.integer) + " does not fit in i32");
      }
      if (to == ScalarType::u32 && (value.integer < 0 || value.integer > u32_max)) {
        return failure(at, "value " + std::to_string(value.integer) + " does not fit in u32");
      }
      return value;
    }
    if (from == ScalarType::abstract_int && is_float(to)) {
      return fit_real(to, static_cast<double>(value.integer), at);
    }
    if (from == ScalarType::abstract_float && to == ScalarType::f32) {
      if (std::fabs(value.real) > std::numeric_limits<float>::max()) {
        return failure(at, "value does not fit in f32");
      }
      return fit_real(to, value.real, at);
    }
    return failure(at, "no automatic conversion");
  }
  // Value conversions between concrete types.
  ScalarValue result;
  switch (to) {
    case ScalarType::boolean:
      // Any non-zero number counts as true, so 0.5 gives true although its integer part is zero.
      result.integer = is_float(from) ? value.real != 0 : value.integer != 0;
      return result;
    case ScalarType::i32:
    case ScalarType::u32:
      if (is_float(from)) {
        double truncated = std::trunc(value.real);
        double low = to == ScalarType::i32 ? static_cast<double>(i32_min) : 0.0;
        double high = to == ScalarType::i32 ? f32_below_i32_max : f32_below_u32_max;
        // The fraction is dropped first and the result then clamped, so i32(-1.9f) is -1,
        // u32(-1.5f) is 0 and i32(3e9f) is 2147483520. Clamping in double also keeps the cast to a
        // 64-bit integer in range.
        result.integer = static_cast<std::int64_t>(std::fmin(std::fmax(truncated, low), high));
      } else if (to == ScalarType::u32) {
        // Keeps the low 32 bits: an i32 of -1 becomes 4294967295. A boolean passes through as 0 or
        // 1.
        result.integer = static_cast<std::int64_t>(static_cast<std::uint32_t>(value.integer));
      } else {
        // The reverse reinterpretation: a u32 of 4294967295 becomes -1, stored sign-extended in
        // the 64-bit field.
        result.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(value.integer));
      }
      return result;
    case ScalarType::f32:
      if (is_float(from)) return fit_real(to, value.real, at);
      return fit_real(to, static_cast<double>(value.integer), at);
    default: return failure(at, "no conversion to an abstract type");
  }
}

bool is_signed_int(ScalarType scalar) { return scalar == ScalarType::i32 || scalar == ScalarType::abstract_int; }

// Applies one operator to two scalars of type `scalar`, reading either their real or their integer
// fields. Comparisons and logical operators come first because they yield a boolean 0 or 1
// whatever the operand type, and so need no range check.
Checked<ScalarValue> fold_scalar(BinaryOperator op, ScalarType scalar, ScalarValue a, ScalarValue b,
                                 SourcePosition at) {
  bool real = is_float(scalar);
  auto boolean = [](bool value) { return ScalarValue{.integer = value, .real = 0}; };
  switch (op) {
    case BinaryOperator::equal: return boolean(real ? a.real == b.real : a.integer == b.integer);
    case BinaryOperator::not_equal: return boolean(real ? a.real != b.real : a.integer != b.integer);
    case BinaryOperator::less: return boolean(real ? a.real < b.real : a.integer < b.integer);
    case BinaryOperator::less_equal: return boolean(real ? a.real <= b.real : a.integer <= b.integer);
    case BinaryOperator::greater: return boolean(real ? a.real > b.real : a.integer > b.integer);
    case BinaryOperator::greater_equal: return boolean(real ? a.real >= b.real : a.integer >= b.integer);
    case BinaryOperator::logical_and: return boolean(a.integer && b.integer);
    case BinaryOperator::logical_or: return boolean(a.integer || b.integer);
    default: break;
  }
  if (real) {
    double x = a.real, y = b.real, result = 0;
    switch (op) {
      case BinaryOperator::add: result = x + y; break;
      case BinaryOperator::subtract: result = x - y; break;
      case BinaryOperator::multiply: result = x * y; break;
      case BinaryOperator::divide:
        if (y == 0) return failure(at, "division by zero in a constant expression");
        result = x / y;
        break;
      case BinaryOperator::remainder:
        if (y == 0) return failure(at, "division by zero in a constant expression");
        // The quotient is truncated toward zero, so the remainder takes the sign of the left
        // operand: 5.5 % 2.0 is 5.5 - 2.0 * 2 = 1.5, and -5.5 % 2.0 is -1.5.
        result = x - y * std::trunc(round_for(scalar, x / y));
        break;
      default: return failure(at, "operator not defined for floating-point values");
    }
    return fit_real(scalar, round_for(scalar, result), at);
  }
  // In 128 bits no sum, difference or product of two 64-bit operands can overflow, as the largest
  // product is 2^126. That leaves fit as the one place that decides about range.
  __int128 x = a.integer, y = b.integer;
  switch (op) {
    case BinaryOperator::add: return fit(scalar, x + y, at);
    case BinaryOperator::subtract: return fit(scalar, x - y, at);
    case BinaryOperator::multiply: return fit(scalar, x * y, at);
    case BinaryOperator::divide:
      if (y == 0) return failure(at, "division by zero in a constant expression");
      return fit(scalar, x / y, at);
    case BinaryOperator::remainder:
      if (y == 0) return failure(at, "division by zero in a constant expression");
      // The remainder itself would be 0 here, which fit accepts, so the quotient has to be tested:
      // the lowest i32 divided by -1 gives 2147483648, which is above i32's maximum.
      if (x / y > std::numeric_limits<std::int64_t>::max() || (scalar == ScalarType::i32 && x / y > i32_max)) {
        return overflow(at, scalar);
      }
      return fit(scalar, x % y, at);
    // Bitwise results need no range check: i32 operands are sign-extended and u32 operands have
    // zero upper bits, and these operators preserve both forms.
    case BinaryOperator::bit_and: return ScalarValue{.integer = a.integer & b.integer, .real = 0};
    case BinaryOperator::bit_or: return ScalarValue{.integer = a.integer | b.integer, .real = 0};
    case BinaryOperator::bit_xor: return ScalarValue{.integer = a.integer ^ b.integer, .real = 0};
    case BinaryOperator::shift_left:
    case BinaryOperator::shift_right: {
      std::int64_t bits = scalar == ScalarType::abstract_int ? 64 : 32;
      if (y < 0 || y >= bits) return failure(at, "shift amount out of range in a constant expression");
      if (op == BinaryOperator::shift_right) {
        // Negative operands keep their sign, so -8 >> 1 is -4, while u32 values are never negative
        // in this field and therefore fill with zeros.
        return ScalarValue{.integer = static_cast<std::int64_t>(x >> static_cast<int>(y)), .real = 0};
      }
      // Multiplying by a power of two lets fit see the bits that would be lost: 1 << 31 as an i32
      // is 2147483648 and fails, while as a u32 it fits.
      return fit(scalar, x * (static_cast<__int128>(1) << static_cast<int>(y)), at);
    }
    default: return failure(at, "operator not defined for these values");
  }
}

}  // namespace

ConstValue scalar_constant(const Type* type, ScalarValue value) {
  return ConstValue{.type = type, .components = {value}, .elements = {}};
}

// Builds the zero recursively: one component for a scalar, `count` for a vector, and one nested
// zero per array element. A type of any other kind gets neither components nor elements.
ConstValue zero_value(const Type* type) {
  ConstValue result{.type = type, .components = {}, .elements = {}};
  if (type->kind == TypeKind::scalar) result.components.resize(1);
  if (type->kind == TypeKind::vector) result.components.resize(type->count);
  if (type->kind == TypeKind::array) {
    for (std::uint32_t i = 0; i < type->count; ++i) result.elements.push_back(zero_value(type->element));
  }
  return result;
}

// Arrays recurse element by element with the same conversion, and the innermost scalars or vectors
// convert by component. The number of components comes from `value`, not from `target`, which is
// why their shapes must already agree.
Checked<ConstValue> convert_constant(const ConstValue& value, const Type* target, Conversion conversion,
                                     SourcePosition at, TypeTable& types) {
  ConstValue result{.type = target, .components = {}, .elements = {}};
  if (target->kind == TypeKind::array) {
    for (const ConstValue& element : value.elements) {
      result.elements.push_back(TRY(convert_constant(element, target->element, conversion, at, types)));
    }
    return result;
  }
  ScalarType from = value.type->scalar;
  ScalarType to = target->scalar;
  for (ScalarValue component : value.components) {
    if (conversion == Conversion::value && is_abstract(from) && !is_abstract(to)) {
      // An abstract value converts to the target when it can; otherwise it first takes its
      // default type, as in i32(1.5) = i32(1.5f).
      ScalarType via = from;
      // Going through f32 affects the result: bool(1e-60) is false because 1e-60 rounds to zero in
      // f32.
      if (from == ScalarType::abstract_float && to != ScalarType::f32) via = ScalarType::f32;
      // An abstract integer outside i32's range is therefore an error even when only its truth
      // value is wanted.
      if (from == ScalarType::abstract_int && to == ScalarType::boolean) via = ScalarType::i32;
      if (via != from) {
        component = TRY(convert_scalar(component, from, via, Conversion::automatic, at));
        component = TRY(convert_scalar(component, via, to, Conversion::value, at));
      } else {
        // No detour is needed, but the value must fit: i32(4294967295) is refused, whereas
        // i32(4294967295u) reinterprets the bits and gives -1.
        component = TRY(convert_scalar(component, from, to, Conversion::automatic, at));
      }
    } else {
      component = TRY(convert_scalar(component, from, to, conversion, at));
    }
    result.components.push_back(component);
  }
  return result;
}

// Starts from a copy, so the result keeps the operand's type and width, and rewrites each
// component in place.
Checked<ConstValue> fold_unary(UnaryOperator op, const ConstValue& value, SourcePosition at) {
  ConstValue result = value;
  ScalarType scalar = value.type->scalar;
  for (ScalarValue& component : result.components) {
    switch (op) {
      case UnaryOperator::negate:
        if (is_float(scalar)) {
          component.real = -component.real;
        } else {
          // Widening comes before the negation because the lowest 64-bit integer has no 64-bit
          // negative. Negating the lowest i32 gives 2147483648, which fit refuses.
          component = TRY(fit(scalar, -static_cast<__int128>(component.integer), at));
        }
        break;
      case UnaryOperator::logical_not: component.integer = !component.integer; break;
      case UnaryOperator::complement:
        // Inverting the 64-bit field also sets its upper half, so u32 masks it off: ~5u is -6 in
        // 64 bits and 4294967290 after the mask.
        component.integer = scalar == ScalarType::u32 ? (~component.integer & u32_max) : ~component.integer;
        break;
    }
  }
  return result;
}

Checked<ConstValue> fold_binary(BinaryOperator op, const ConstValue& left, const ConstValue& right,
                                const Type* result_type, SourcePosition at) {
  // Taken from the operand and not from result_type, since a comparison of f32 values has a
  // boolean result but must read the real fields.
  ScalarType scalar = left.type->scalar;
  std::size_t width = std::max(left.components.size(), right.components.size());
  ConstValue result{.type = result_type, .components = {}, .elements = {}};
  for (std::size_t i = 0; i < width; ++i) {
    // An operand with one component supplies it at every position, so 2 * vec3(1, 2, 3) pairs the
    // 2 with each component in turn.
    ScalarValue a = left.components[left.components.size() == 1 ? 0 : i];
    ScalarValue b = right.components[right.components.size() == 1 ? 0 : i];
    if ((op == BinaryOperator::divide || op == BinaryOperator::remainder) && is_signed_int(scalar) &&
        scalar == ScalarType::i32 && a.integer == i32_min && b.integer == -1) {
      return overflow(at, scalar);
    }
    result.components.push_back(TRY(fold_scalar(op, scalar, a, b, at)));
  }
  return result;
}

}  // namespace gpu::wgsl
