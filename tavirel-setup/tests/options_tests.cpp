/*
 * Checks how the command line becomes fields and how a test root becomes folders and a registry
 * key. The command line cases start from defaults and name what should differ, so a field a case
 * leaves out is checked against its default as well. Paths are compared as values, and no test
 * creates a folder or a key.
 */
#include "tavirel-setup/src/options.hpp"

#include <gtest/gtest.h>

namespace setup {
namespace {

using Arguments = std::vector<std::wstring>;
constexpr char default_url[] = "https://default.example/ps5";

struct Case {
  Arguments arguments;
  bool quiet = false;
  bool uninstall = false;
  bool relaunched = false;
  std::string feed_url = default_url;
};

TEST(ReadArguments, MatchesWholeOptionsOnly) {
  // --feed takes the argument after it whatever that is, and the first --feed wins. In {--feed,
  // --quiet} the second word is therefore the address and still turns quiet on.
  const Case cases[] = {
      {.arguments = {}},
      {.arguments = {L"--quiet"}, .quiet = true},
      {.arguments = {L"--feed", L"http://127.0.0.1:9/ps5"}, .feed_url = "http://127.0.0.1:9/ps5"},
      {.arguments = {L"--feed"}},  // last argument: the default stays
      {.arguments = {L"--feed", L"a", L"--feed", L"b"}, .feed_url = "a"},
      {.arguments = {L"--feed", L"--quiet"}, .quiet = true, .feed_url = "--quiet"},
      {.arguments = {L"--QUIET", L"--quiet=1", L"-quiet", L"/quiet", L"--feed=x"}},
      {.arguments = {L"--uninstall", L"--quiet"}, .quiet = true, .uninstall = true},
      {.arguments = {L"--no-desktop"}},  // only the windowless install reads it
      {.arguments = {L"--elevated-copy", L"--quiet"}, .quiet = true, .relaunched = true},
      {.arguments = {L"--quiet", L"--elevated-copy"}, .quiet = true},  // the marker counts only first
      {.arguments = {L"--feed", L"http://h/\u00e9"}, .feed_url = "http://h/\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const auto read = read_arguments(c.arguments, default_url);
    SCOPED_TRACE(testing::PrintToString(c.feed_url));
    EXPECT_EQ(read.quiet, c.quiet);
    EXPECT_EQ(read.uninstall, c.uninstall);
    EXPECT_EQ(read.relaunched, c.relaunched);
    EXPECT_EQ(read.feed_url, c.feed_url);
  }
}

TEST(ReadArguments, DropsOnlyTheLeadingMarker) {
  const auto read = read_arguments({L"--elevated-copy", L"x", L"--quiet"}, default_url);
  // An unknown argument is passed through in place. The extra parentheses keep the comma inside
  // the braces from splitting the macro's arguments.
  EXPECT_EQ(read.arguments, (Arguments{L"x", L"--quiet"}));
}

TEST(TestSetupOptions, PutsEverythingUnderTheRoot) {
  const auto options = test_setup_options(std::filesystem::path("R"));
  EXPECT_EQ(options.install_dir, std::filesystem::path("R") / "app");
  EXPECT_EQ(options.desktop_dir, std::filesystem::path("R") / "desktop");
  EXPECT_EQ(options.start_menu_dir, std::filesystem::path("R") / "start");
  EXPECT_EQ(options.registry_key, L"Software\\TavirelSetupTrial\\TavirelPS5");
  EXPECT_TRUE(options.test_mode);
  // An empty root gives folders relative to the current one.
  EXPECT_EQ(test_setup_options({}).install_dir, std::filesystem::path("app"));
}

} // namespace
} // namespace setup
