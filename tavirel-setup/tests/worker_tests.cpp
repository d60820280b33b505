/*
 * Checks the channel's delivery and closing rules, then runs the setup worker against feeds that
 * cannot work. The worker tests queue commands and drop the command sender before the run, so the
 * protocol finds its answers waiting and then an ended channel. Only after the run returns do they
 * read the queued states and compare their order and text.
 */
#include "tavirel-setup/src/worker.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace setup {
namespace {

// Nothing listens on port 1 of the loopback address: the feed check fails at once.
constexpr char unreachable_feed[] = "http://127.0.0.1:1/ps5";

// Takes what is queued without waiting and stops at the first empty read, so call it once the run
// has returned; earlier, it could miss later states.
std::vector<SetupState> drain(Receiver<SetupState>& states) {
  std::vector<SetupState> all;
  while (auto state = states.try_receive()) all.push_back(std::move(*state));
  return all;
}

TEST(Channel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  {
    // The copy dies at the closing brace while tx lives on, so the nullopt below means an empty
    // channel, not an ended one.
    Sender<int> copy = tx;
    copy.send(1);
    tx.send(2);
  }
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_EQ(rx.try_receive(), 2);
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  std::thread late([tx = std::move(tx)]() mutable {
    // The pause makes it likely that receive() is already blocked when 3 arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tx.send(3);
    tx.release();
  });
  EXPECT_EQ(rx.receive(), 3);
  EXPECT_EQ(rx.receive(), std::nullopt);  // every sender gone
  late.join();
}

TEST(Channel, SendingToAGoneReceiverFailsQuietly) {
  auto [tx, rx] = make_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(WorkerProtocol, UnreachableFeedFailsWithTheLeadInAndRetriesOnCommand) {
  auto [state_tx, state_rx] = make_channel<SetupState>();
  auto [cmd_tx, cmd_rx] = make_channel<bool>();
  // A double click queues two commands: the first Retry takes one, the second takes the other.
  cmd_tx.send(true);
  cmd_tx.send(false);
  // Without this, the wait after the third failure would never end, since cmd_tx stays in scope.
  cmd_tx.release();

  const auto runtime = make_runtime();
  ASSERT_TRUE(runtime);
  const SetupOptions options = test_setup_options(std::filesystem::temp_directory_path() / "tavirel-worker");
  run_setup_protocol(*runtime, unreachable_feed, options, quiet_reporter(std::move(state_tx)), cmd_rx);

  const auto states = drain(state_rx);
  // One first try plus two retries, each giving Checking then Failed: 3 x 2 = 6. Stopping here on
  // a mismatch keeps states[i + 1] in range.
  ASSERT_EQ(states.size(), 6u);
  for (std::size_t i = 0; i < states.size(); i += 2) {
    EXPECT_TRUE(std::holds_alternative<state::Checking>(states[i]));
    const auto& failed = std::get<state::Failed>(states[i + 1]);
    EXPECT_TRUE(failed.message.starts_with("Không lấy được bản mới nhất: cannot connect to 127.0.0.1: "))
        << failed.message;
  }
}

TEST(WorkerProtocol, WindowReporterSendsThenAsksForARepaint) {
  auto [state_tx, state_rx] = make_channel<SetupState>();
  auto [cmd_tx, cmd_rx] = make_channel<bool>();
  cmd_tx.release();
  int repaints = 0;
  WorkerInput input{.state_tx = std::move(state_tx),
                    .cmd_rx = std::move(cmd_rx),
                    .feed_url = "not a feed",
                    .options = test_setup_options("unused"),
                    .gui_context = [&] { ++repaints; }};
  run_worker(std::move(input));  // ends at the wait after Failed: no sender is left
  const auto states = drain(state_rx);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<state::Checking>(states[0]));
  EXPECT_EQ(std::get<state::Failed>(states[1]).message,
            "Không lấy được bản mới nhất: \"not a feed\" is not an http or https address");
  // One repaint for each of the two states.
  EXPECT_EQ(repaints, 2);
}

} // namespace
} // namespace setup
