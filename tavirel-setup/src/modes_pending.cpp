// The setup window is not built yet: a start without --quiet or --uninstall ends at once with 0.
#include "tavirel-setup/src/modes.hpp"

namespace setup {

void start_window(SetupOptions, std::string) {}

} // namespace setup
