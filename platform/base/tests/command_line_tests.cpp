/*
 * Pins down how a Windows command line is split into arguments, and that quoting is the inverse of
 * splitting. A table of literal lines fixes the split rules first. The quoting tests then build on
 * them, passing awkward arguments through quoting and back through the splitter, singly and
 * joined.
 */
#include "platform/base/command_line.hpp"
#include "platform/base/utf.hpp"

#include <gtest/gtest.h>

namespace {

using Arguments = std::vector<std::wstring>;

struct SplitCase {
  std::wstring line;
  Arguments expected;
};

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
  // Before a quote, each pair of backslashes stands for one, and an odd one left over makes the
  // quote literal: three give a backslash and a quote character, two give a backslash and open a
  // quoted part. A closing quote does not end the argument; only a blank outside quotes does.
  const SplitCase cases[] = {
      {.line = L"setup.exe", .expected = {L"setup.exe"}},
      {.line = L"\"C:\\Program Files\\a.exe\" x", .expected = {L"C:\\Program Files\\a.exe", L"x"}},
      {.line = L"C:\\dir\\a.exe\t --quiet  --feed  http://h/ps5 ",
       .expected = {L"C:\\dir\\a.exe", L"--quiet", L"--feed", L"http://h/ps5"}},
      {.line = L"a \"b c\" d", .expected = {L"a", L"b c", L"d"}},
      {.line = L"a \"\"", .expected = {L"a", L""}},
      {.line = L"a \\\\\\\"b", .expected = {L"a", L"\\\"b"}},          // 3 backslashes + quote
      {.line = L"a \\\\\"b c\"", .expected = {L"a", L"\\b c"}},         // 2 backslashes + quote
      {.line = L"a b\\c\\\\", .expected = {L"a", L"b\\c\\\\"}},         // no quote: literal
      {.line = L"a \"x\"\"y\"", .expected = {L"a", L"x\"y"}},           // "" inside quotes
      {.line = L"a x\"y z\"w", .expected = {L"a", L"xy zw"}},
      {.line = L"\"C:\\a b\\p.exe\"tail x", .expected = {L"C:\\a b\\p.exetail", L"x"}},
      {.line = L"", .expected = {L""}},
  };
  for (const auto& c : cases) EXPECT_EQ(base::split_command_line(c.line), c.expected) << base::narrow(c.line);
}

TEST(QuoteArgument, RoundTripsThroughTheSplitRules) {
  const Arguments tricky = {L"plain", L"", L"with blank", L"tab\there", L"quote\"inside",
                            L"trailing\\", L"C:\\Program Files\\", L"\\\\\"", L"\"", L"a\\\\b",
                            L"--feed", L"x\\\" y", L"new\nline"};
  for (const auto& argument : tricky) {
    // The program name takes index 0, so the argument under test is read by the rules for ordinary
    // arguments.
    const auto line = L"p.exe " + base::quote_argument(argument);
    const auto split = base::split_command_line(line);
    // Stops the test before split[1] could be read out of range.
    ASSERT_EQ(split.size(), 2u) << base::narrow(line);
    EXPECT_EQ(split[1], argument) << base::narrow(line);
  }
  // Joining them all also shows that no argument runs into its neighbour, such as one ending in a
  // backslash.
  const auto joined = base::join_arguments(tricky);
  auto split = base::split_command_line(L"p.exe " + joined);
  split.erase(split.begin());
  EXPECT_EQ(split, tricky);
}

TEST(QuoteArgument, LeavesSimpleArgumentsAlone) {
  EXPECT_EQ(base::quote_argument(L"--quiet"), L"--quiet");
  EXPECT_EQ(base::quote_argument(L"a b"), L"\"a b\"");
  // Without the quotes an empty argument would vanish from the line.
  EXPECT_EQ(base::quote_argument(L""), L"\"\"");
  EXPECT_EQ(base::join_arguments(Arguments{}), L"");
}

} // namespace
