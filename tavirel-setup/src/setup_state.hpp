// What the worker reports, and the one operation through which it is reported.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace setup {

namespace state {

// The feed check and the planning are under way.
struct Checking {};
// A verified manifest is planned; the worker waits for a command.
struct Ready {
  std::string version;
  std::uint64_t download_bytes = 0;
  std::uint64_t skipped_bytes = 0;
  bool installed = false;  // install_dir\TavirelPS5.exe is an existing regular file
};
struct Downloading {
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  double bytes_per_sec = 0.0;
};
// The downloads are verified; files are being placed.
struct Finishing {};
// The install job succeeded; the worker has ended.
struct Done {
  std::string version;
};
// A step failed; the worker waits for a command (Retry).
struct Failed {
  std::string message;
};

} // namespace state

using SetupState = std::variant<state::Checking, state::Ready, state::Downloading, state::Finishing,
                                state::Done, state::Failed>;

// Publishes one state: the window's flavour also asks the GUI to repaint, the quiet one only sends.
using Reporter = std::function<void(SetupState)>;

} // namespace setup
