/*
 * Checks the number parsers and hexadecimal writers at their limits: the largest value that fits,
 * the first that does not, and malformed text.
 */
#include "platform/base/numbers.hpp"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(Numbers, AcceptDigitsWithAnOptionalPlus) {
  EXPECT_EQ(base::parse_decimal_u16("8080"), 8080);
  EXPECT_EQ(base::parse_decimal_u16("+8080"), 8080);
  EXPECT_EQ(base::parse_decimal_u16("65535"), 65535);
  // Leading zeros keep the value at 0, so they never count towards overflow, however many there
  // are.
  EXPECT_EQ(base::parse_decimal_u16("0000080"), 80);
  for (const std::string_view bad : {"", "+", "-1", "65536", " 80", "80 ", "8_0", "++1", "0x10"})
    EXPECT_EQ(base::parse_decimal_u16(bad), std::nullopt) << bad;
  EXPECT_EQ(base::parse_decimal_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(base::parse_decimal_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(base::parse_hex_u64("fF"), 255u);
  EXPECT_EQ(base::parse_hex_u64("+A"), 10u);
  EXPECT_EQ(base::parse_hex_u64("ffffffffffffffff"), UINT64_MAX);
  // The last entry has seventeen digits and equals 2 to the power 64, one more than fits.
  for (const std::string_view bad : {"", "g", "1 2", "-a", "0x1", "10000000000000000"})
    EXPECT_EQ(base::parse_hex_u64(bad), std::nullopt) << bad;
}

TEST(Hex, WritesDigitsPaddedAndInTheCaseAsked) {
  EXPECT_EQ(base::hex(0), "0");
  EXPECT_EQ(base::hex(0xc0000005), "c0000005");
  EXPECT_EQ(base::hex(0x80040154, 8, base::HexCase::upper), "80040154");
  EXPECT_EQ(base::hex(0x2A, 8, base::HexCase::upper), "0000002A");
  EXPECT_EQ(base::hex(UINT64_MAX), "ffffffffffffffff");
  // Bytes with a zero high or low nibble show that each byte keeps both digits.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(base::hex_bytes(bytes), "000fa0ff");
  EXPECT_EQ(base::hex_bytes({}), "");
}

} // namespace
