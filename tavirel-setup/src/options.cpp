/*
 * Builds the two start records without touching the system: fixed subfolders for a test root, and
 * flags plus a feed address from the raw arguments. The relaunch marker is stripped before
 * anything else is searched, so the stored list can be passed to another copy without the marker
 * piling up.
 */
#include "tavirel-setup/src/options.hpp"

#include "platform/base/utf.hpp"

#include <algorithm>

namespace setup {

SetupOptions test_setup_options(const std::filesystem::path& root) {
  return {.install_dir = root / "app",
          .desktop_dir = root / "desktop",
          .start_menu_dir = root / "start",
          .registry_key = test_registry_key,
          .test_mode = true};
}

ProgramArguments read_arguments(std::vector<std::wstring> arguments, std::string default_feed_url) {
  ProgramArguments read;
  if (!arguments.empty() && arguments.front() == relaunch_marker) {
    read.relaunched = true;
    // Only a leading marker is removed; one found later stays in the list as an ordinary argument.
    arguments.erase(arguments.begin());
  }
  const auto has = [&](std::wstring_view option) {
    return std::ranges::find(arguments, option) != arguments.end();
  };
  read.quiet = has(L"--quiet");
  read.uninstall = has(L"--uninstall");
  const auto feed = std::ranges::find(arguments, std::wstring_view(L"--feed"));
  // A "--feed" in last place has no value after it, so the default is used, just as when the
  // option is absent.
  read.feed_url = feed != arguments.end() && feed + 1 != arguments.end() ? base::narrow(*(feed + 1))
                                                                         : std::move(default_feed_url);
  read.arguments = std::move(arguments);
  return read;
}

} // namespace setup
