/*
 * Checks the text helpers on UTF-8 given as raw bytes, including malformed sequences. Trimming and
 * word splitting work on decoded code points, so multi-byte blanks count, while lower-casing and
 * splitting at a separator work on single bytes.
 */
#include "platform/base/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // The blanks inside "a b" must survive, and a text of nothing but white space must come out
  // empty.
  const struct {
    std::string_view text, expected;
  } cases[] = {
      {.text = "  \t a b \r\n", .expected = "a b"},
      {.text = " \t\r\n a b \x0B\x0C", .expected = "a b"},
      {.text = "\xC2\xA0x\xE2\x80\xA8", .expected = "x"},                // no-break space, line separator
      {.text = "\xC2\xA0x\xE3\x80\x80", .expected = "x"},                // ideographic space
      {.text = "\xC2\x85x\xE1\x9A\x80", .expected = "x"},                // next line, ogham space mark
      {.text = "\xE3\x80\x80\xE2\x80\x8A\xE2\x80\xAF", .expected = ""},  // ideographic, hair, narrow
      {.text = "\xE2\x80\x8Bx\xE2\x80\x8B", .expected = "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width: not White_Space
      {.text = "\xFF x \xFF", .expected = "\xFF x \xFF"},                // invalid bytes stop the trimming
      {.text = "\xFF ", .expected = "\xFF"},
      {.text = "x \xE2\x80", .expected = "x \xE2\x80"},                  // a cut sequence is not white space
      {.text = " \t ", .expected = ""},
      {.text = "", .expected = ""},
  };
  // PrintToString writes control characters and invalid bytes as escapes, which keeps a failure
  // message readable.
  for (const auto& c : cases)
    EXPECT_EQ(base::trim_white_space(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(SplitWhiteSpace, GivesTheWordsBetweenRuns) {
  const std::vector<std::string_view> words = {"HTTP/1.1", "200", "OK"};
  // A blank and a tab form one run, and the two-byte no-break space separates words just as they
  // do.
  EXPECT_EQ(base::split_white_space("  HTTP/1.1 \t200\xC2\xA0OK "), words);
  EXPECT_TRUE(base::split_white_space(" \t ").empty());
}

TEST(Split, KeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  // A text with n separators gives n + 1 pieces, so a lone "." gives two empty ones.
  const struct {
    std::string_view text;
    Pieces pieces;
  } cases[] = {
      {.text = "1.2.3", .pieces = {"1", "2", "3"}},
      {.text = "1..2", .pieces = {"1", "", "2"}},
      {.text = ".", .pieces = {"", ""}},
      {.text = "", .pieces = {""}},
      {.text = "abc", .pieces = {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(base::split(c.text, '.'), c.pieces) << c.text;
}

TEST(AsciiLower, ChangesOnlyAsciiCapitals) {
  EXPECT_EQ(base::ascii_lower("NVNGX_VSR.DLL"), "nvngx_vsr.dll");
  EXPECT_EQ(base::ascii_lower("Ch\xC3\x80nked"), "ch\xC3\x80nked");  // a capital with a mark stays
  // These four characters sit directly outside the ranges A-Z and a-z, so a range check that is
  // off by one would change them.
  EXPECT_EQ(base::ascii_lower("@[`{"), "@[`{");
}

} // namespace
