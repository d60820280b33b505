/*
 * Runs the install from feed check to result on one calling thread. Each pass of the loop turns
 * the feed's manifest into a download plan, waits on the command channel, and hands the plan to
 * the install job. Both asynchronous steps go through one blocking helper that reuses the caller's
 * io_context. Nothing planned in one pass is carried into the next, so a retry reads the feed
 * again.
 */
#include "tavirel-setup/src/worker.hpp"

#include "platform/base/fatal.hpp"
#include "tavirel-play/src/update.hpp"
#include "tavirel-setup/src/file_ops.hpp"
#include "tavirel-setup/src/job.hpp"
#include "tavirel-setup/src/plan.hpp"
#include "tavirel-setup/src/windows.hpp"

#include <asio/co_spawn.hpp>

#include <exception>
#include <optional>

namespace setup {
namespace {

constexpr char check_failed[] = "Không lấy được bản mới nhất: ";

// Runs one task to completion on the runtime, blocking this thread.
template <typename T>
T run_to_completion(asio::io_context& runtime, asio::awaitable<T> task) {
  std::optional<T> result;
  asio::co_spawn(runtime, std::move(task), [&](std::exception_ptr error, T value) {
    // Nothing in the tasks throws; an exception here is a broken invariant.
    if (error) base::fatal("a task of the worker threw");
    result.emplace(std::move(value));
  });
  // run() leaves the context stopped when its work is used up, and a stopped context returns from
  // run() at once. Without the restart the install job would not run after the feed check.
  runtime.restart();
  runtime.run();
  if (!result) base::fatal("a task of the worker ended without a result");
  return std::move(*result);
}

} // namespace

std::unique_ptr<asio::io_context> make_runtime() {
  try {
    return std::make_unique<asio::io_context>(1);
  } catch (...) {
    return nullptr;
  }
}

void run_setup_protocol(asio::io_context& runtime, const std::string& feed_url, const SetupOptions& options,
                        const Reporter& report, Receiver<bool>& commands) {
  for (;;) {
    report(state::Checking{});
    const GpuCapability gpu = cuda_compute_capability();
    auto manifest = run_to_completion(runtime, play::check_feed(feed_url));
    if (!manifest) {
      report(state::Failed{.message = check_failed + manifest.error()});
      // Unlike the command after Ready, the value is ignored here: true and false both mean
      // another pass.
      if (!commands.receive()) return;
      continue;
    }

    // Filtering comes first so that download_bytes counts no file this machine skips.
    GpuFilterResult filtered = filter_for_gpu(manifest->files, gpu.found, gpu.best);
    std::vector<play::FileEntry> to_download = files_to_download(options.install_dir, filtered.kept);
    std::uint64_t download_bytes = 0;
    for (const auto& entry : to_download) download_bytes += entry.size;
    report(state::Ready{.version = manifest->version,
                        .download_bytes = download_bytes,
                        .skipped_bytes = filtered.skipped_bytes,
                        .installed = files::is_regular_file(app_exe_path(options.install_dir))});

    // A received false is a valid answer, no Desktop shortcut, so the test below asks whether a
    // value came and not what it is.
    const std::optional<bool> desktop = commands.receive();
    if (!desktop) return;
    auto installed = run_to_completion(
        runtime, run_install_job(options, manifest->raw_json, std::move(to_download), std::move(filtered.kept),
                                 manifest->version, *desktop, report));
    if (installed) {
      report(state::Done{.version = manifest->version});
      return;
    }
    report(state::Failed{.message = installed.error()});
    if (!commands.receive()) return;
  }
}

Reporter window_reporter(Sender<SetupState> states, std::function<void()> request_repaint) {
  return [states = std::move(states), request_repaint = std::move(request_repaint)](SetupState state) {
    // Sending comes first: a repaint requested earlier could run before the state is in the
    // channel.
    states.send(std::move(state));
    request_repaint();
  };
}

Reporter quiet_reporter(Sender<SetupState> states) {
  return [states = std::move(states)](SetupState state) { states.send(std::move(state)); };
}

void run_worker(WorkerInput input) {
  const Reporter report = window_reporter(std::move(input.state_tx), std::move(input.gui_context));
  const auto runtime = make_runtime();
  if (!runtime) {
    report(state::Failed{.message = runtime_failed_message});
    return;
  }
  run_setup_protocol(*runtime, input.feed_url, input.options, report, input.cmd_rx);
}

} // namespace setup
