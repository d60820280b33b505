// The windowless install: the worker protocol on the main thread with the quiet reporter and the
// Desktop choice queued in advance as its one command. The exit code is decided once, from the
// newest state, after the protocol has ended.
#include "tavirel-setup/src/modes.hpp"
#include "tavirel-setup/src/worker.hpp"

#include <windows.h>

#include <algorithm>

namespace setup {

void run_windowless_install(const SetupOptions& options, const std::string& feed_url,
                            const std::vector<std::wstring>& arguments) {
  auto [state_tx, state_rx] = make_channel<SetupState>();
  {
    auto [cmd_tx, cmd_rx] = make_channel<bool>();
    // One value and no sender left: the first wait takes it, any later wait ends the run.
    cmd_tx.send(std::ranges::find(arguments, std::wstring_view(L"--no-desktop")) == arguments.end());
    cmd_tx.release();

    const Reporter report = quiet_reporter(std::move(state_tx));
    if (const auto runtime = make_runtime())
      run_setup_protocol(*runtime, feed_url, options, report, cmd_rx);
    else
      report(state::Failed{.message = runtime_failed_message});
  }

  std::optional<SetupState> newest;
  while (auto state = state_rx.try_receive()) newest = std::move(state);
  ExitProcess(newest && std::holds_alternative<state::Done>(*newest) ? 0 : 1);
}

} // namespace setup
