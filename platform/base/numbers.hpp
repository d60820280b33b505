// Numbers in text: the strict unsigned forms that URLs, status lines, chunk sizes and versions
// use, and hexadecimal digits for error codes and digests. Platform-free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Digits with an optional leading '+'; nothing else (no blanks, no '-', no empty text), and the
// value must fit.
[[nodiscard]] std::optional<std::uint16_t> parse_decimal_u16(std::string_view text);
[[nodiscard]] std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
// The same with hexadecimal digits of either case.
[[nodiscard]] std::optional<std::uint64_t> parse_hex_u64(std::string_view text);

enum class HexCase : std::uint8_t { lower, upper };

// The value's hexadecimal digits without a prefix, zero-padded to at least min_digits.
[[nodiscard]] std::string hex(std::uint64_t value, std::size_t min_digits = 1, HexCase letters = HexCase::lower);

// Two lower-case digits per byte, high nibble first.
[[nodiscard]] std::string hex_bytes(std::span<const std::uint8_t> bytes);

} // namespace base
