/*
 * Checks the UTF-8 and UTF-16 conversions in both directions, and how lossy and strict forms treat
 * malformed input.
 */
#include "platform/base/utf.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf, ConvertsBothWays) {
  const std::string vietnamese = "Cài đặt TavirelPS5 \xF0\x9F\x8E\xAE";
  EXPECT_EQ(base::narrow(base::widen(vietnamese)), vietnamese);
  EXPECT_EQ(base::widen("\xF0\x9F\x8E\xAE").size(), 2u);  // a surrogate pair
}

TEST(Utf, UnpairedSurrogatesAreReplacedOrRefused) {
  // Built from single units because a string literal cannot name a surrogate as a universal
  // character.
  const std::wstring lone = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  EXPECT_EQ(base::narrow(lone), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(base::narrow_strict(lone).has_value());
  EXPECT_EQ(base::narrow_strict(L"ok"), "ok");
}

TEST(Utf, LossyDecodingReplacesMaximalSubparts) {
  // Some literals are split in two because a hexadecimal escape would otherwise swallow a
  // following "b". In the encoded surrogate, A0 may not follow ED, so all three bytes fail
  // separately.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                           // cut sequence: one replacement
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"h\xC3\xA9", "h\xC3\xA9"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(base::utf8_lossy(input), expected);
  EXPECT_EQ(base::widen("a\xFF"), (std::wstring{L'a', static_cast<wchar_t>(0xFFFD)}));
}

} // namespace
