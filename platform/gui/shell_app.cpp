// What an app answers for the operations it does not override.
#include "platform/gui/shell.hpp"

namespace gui {

std::array<float, 4> App::clear_color(const Visuals&) const { return {0.0f, 0.0f, 0.0f, 1.0f}; }
void App::save(Storage&) {}
void App::on_exit() {}
std::chrono::nanoseconds App::auto_save_interval() const { return std::chrono::seconds(30); }
bool App::persist_context_memory() const { return true; }
void App::raw_input_hook(Context&, RawInput&) {}

} // namespace gui
