// The native shell is not built yet: every run reports that no window could be opened, before
// the app creator is called.
#include "platform/gui/shell.hpp"

namespace gui {

std::expected<void, std::string> run_native(const std::string&, NativeOptions, AppCreator) {
  return std::unexpected("no native window shell in this build");
}

} // namespace gui
