// The worker protocol: report Checking, probe the GPU, check the feed, plan, report Ready, wait
// for a command, run the install job, report Done or Failed; after Failed a command means Retry.
// One routine for both callers: the window's worker thread (its reporter also asks for a
// repaint) and the windowless install on the main thread (its reporter only sends).
#pragma once
#include "tavirel-setup/src/channel.hpp"
#include "tavirel-setup/src/options.hpp"
#include "tavirel-setup/src/setup_state.hpp"

#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace setup {

inline constexpr char runtime_failed_message[] = "không khởi động được bộ tải";

// A single-threaded runtime with network I/O and timers; none when it cannot be built.
[[nodiscard]] std::unique_ptr<asio::io_context> make_runtime();

// Runs the protocol to its end on runtime, blocking the calling thread. Each wait takes the
// oldest command; a wait that finds every command sender gone ends the protocol.
void run_setup_protocol(asio::io_context& runtime, const std::string& feed_url, const SetupOptions& options,
                        const Reporter& report, Receiver<bool>& commands);

// The window's reporter: sends, then asks the GUI to repaint.
[[nodiscard]] Reporter window_reporter(Sender<SetupState> states, std::function<void()> request_repaint);

// The quiet reporter: sends only.
[[nodiscard]] Reporter quiet_reporter(Sender<SetupState> states);

// Everything the worker thread owns.
struct WorkerInput {
  Sender<SetupState> state_tx;
  Receiver<bool> cmd_rx;
  std::string feed_url;
  SetupOptions options;
  std::function<void()> gui_context;  // asks the GUI for a repaint; callable from any thread
};

// The worker thread's body.
void run_worker(WorkerInput input);

} // namespace setup
