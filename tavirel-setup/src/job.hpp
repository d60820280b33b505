// The install job: turns a verified, planned manifest into an installed app. It prepares the
// install folder, downloads each missing file into the staging folder ".setup", checks its
// SHA-256, places the files, copies the running setup in as TavirelPS5-Setup.exe, stores the
// manifest as setup.json, and makes the shortcuts and the uninstall entry. It reports Downloading
// and Finishing itself; its caller turns the outcome into Done or Failed. Nothing is retried.
#pragma once
#include "tavirel-play/src/update.hpp"
#include "tavirel-setup/src/options.hpp"
#include "tavirel-setup/src/setup_state.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace setup {

inline constexpr wchar_t staging_folder_name[] = L".setup";
inline constexpr wchar_t part_suffix[] = L".part";
inline constexpr wchar_t old_suffix[] = L".old";
inline constexpr wchar_t new_suffix[] = L".new";
inline constexpr wchar_t manifest_copy_name[] = L"setup.json";

// Runs on the caller's single-threaded io_context; every argument is owned by the job.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> run_install_job(
    SetupOptions options, std::string raw_json, std::vector<play::FileEntry> to_download,
    std::vector<play::FileEntry> kept, std::string version, bool desktop_shortcut, Reporter report);

// Moves a staged file to name inside the install folder; a target that cannot be deleted (a
// running program) is first moved aside to name.old.
[[nodiscard]] std::expected<void, std::string> place_file(const std::filesystem::path& staged,
                                                          const std::filesystem::path& install_dir,
                                                          const std::wstring& name);

// Copies the running program in as TavirelPS5-Setup.exe, unless it already is that file.
[[nodiscard]] std::expected<void, std::string> install_setup_copy(const std::filesystem::path& install_dir);

// The User-Agent of every file download.
[[nodiscard]] std::string download_user_agent();

// The progress of one job, shared by the progress callbacks of all its downloads.
struct JobProgress {
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_sent;  // starts 150 ms before started
  std::uint64_t finished_bytes = 0;                 // manifest sizes of the files done so far
  std::uint64_t total_bytes = 0;
};

// Sends Downloading at most once per 150 ms over the whole job; now is the monotonic clock's
// reading (a parameter, so the throttle can be tested).
void on_download_progress(JobProgress& progress, const Reporter& report, std::uint64_t file_bytes,
                          std::chrono::steady_clock::time_point now);

} // namespace setup
