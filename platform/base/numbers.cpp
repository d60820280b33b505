/*
 * Turns digit text into unsigned integers and integers or bytes into hexadecimal text. The three
 * parsers share one template, which takes the result type and the radix and gives up at the first
 * character that is no digit of that radix. The two writers read their digits from constant tables
 * indexed by nibble.
 */
#include "platform/base/numbers.hpp"

#include <limits>

namespace base {
namespace {

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

template <typename T>
std::optional<T> parse_unsigned(std::string_view text, unsigned radix) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (radix == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (radix == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // Checked before multiplying, so value * radix + digit cannot exceed T's maximum. For 16 bits
    // and value 6553, digit 5 gives the limit 6553 and passes as 65535; digit 6 gives 6552 and is
    // refused.
    if (value > (std::numeric_limits<T>::max() - digit) / radix) return std::nullopt;
    value = static_cast<T>(value * radix + digit);
  }
  return value;
}

} // namespace

std::optional<std::uint16_t> parse_decimal_u16(std::string_view text) { return parse_unsigned<std::uint16_t>(text, 10); }
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text, 10); }
std::optional<std::uint64_t> parse_hex_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text, 16); }

std::string hex(std::uint64_t value, std::size_t min_digits, HexCase letters) {
  const char* digits = letters == HexCase::upper ? upper_digits : lower_digits;
  std::string text;
  // The body runs at least once so that zero yields "0".
  do {
    text.insert(text.begin(), digits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  // The guard keeps the unsigned subtraction from wrapping when the digits already exceed
  // min_digits.
  if (text.size() < min_digits) text.insert(0, min_digits - text.size(), '0');
  return text;
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += lower_digits[byte >> 4];
    text += lower_digits[byte & 0x0F];
  }
  return text;
}

} // namespace base
