/*
 * Carries out an installation in two phases. run_install_job first prepares the folders, then
 * downloads the files one after another into the staging folder and checks each hash; only when
 * all have passed does finish_install move them into place and add the setup copy, the manifest
 * copy, the shortcuts and the uninstall entry. A download that fails therefore leaves the
 * installed files as they were. Progress goes out through the Reporter, throttled by the state in
 * JobProgress, and the first error that is not deliberately ignored ends the job with its text.
 */
#include "tavirel-setup/src/job.hpp"

#include "platform/win/process.hpp"
#include "platform/base/try.hpp"
#include "platform/base/utf.hpp"
#include "tavirel-api/src/lib.hpp"
#include "tavirel-play/src/digest.hpp"
#include "tavirel-setup/src/file_ops.hpp"
#include "tavirel-setup/src/windows.hpp"

namespace setup {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

namespace {

constexpr auto progress_interval = std::chrono::milliseconds(150);

// These texts are shown with something attached: the first two end in ": " for the system's
// message, and mismatch starts with a space because it follows a file name.
constexpr char folder_failed[] = "Không tạo được thư mục cài: ";
constexpr char rights_failed[] = "Không mở được quyền cập nhật cho thư mục cài: ";
constexpr char mismatch[] = " tải về không khớp";

// A file that has passed its hash check and waits in the staging folder until the other downloads
// are done.
struct StagedFile {
  fs::path part_path;
  std::wstring name;
};

std::uint64_t sum_of_sizes(const std::vector<play::FileEntry>& entries) {
  std::uint64_t sum = 0;
  for (const auto& entry : entries) sum += entry.size;  // wraps on overflow, as unsigned sums do
  return sum;
}

} // namespace

std::string download_user_agent() { return "TavirelPS5-Setup/0.0.1"; }

void on_download_progress(JobProgress& progress, const Reporter& report, std::uint64_t file_bytes,
                          steady_clock::time_point now) {
  // A reading that comes too early is dropped, not kept for later, so the last bytes of a file may
  // go unreported.
  if (now - progress.last_sent < progress_interval) return;
  progress.last_sent = now;
  const std::uint64_t done = progress.finished_bytes + file_bytes;
  // The speed is the average since the job began, not the current rate: 30 MB after 6 seconds
  // gives 5 MB per second. The lower bound of a millisecond avoids dividing by zero when no time
  // has passed.
  const double seconds = std::max(std::chrono::duration<double>(now - progress.started).count(), 0.001);
  report(state::Downloading{.done_bytes = done,
                            .total_bytes = progress.total_bytes,
                            .bytes_per_sec = static_cast<double>(done) / seconds});
}

std::expected<void, std::string> place_file(const fs::path& staged, const fs::path& install_dir,
                                            const std::wstring& name) {
  const fs::path target = install_dir / name;
  const fs::path old = install_dir / (name + old_suffix);
  const std::string display_name = base::narrow(name);
  // A leftover .old file from an earlier update is cleared first. Its result is ignored because it
  // may not exist, and move_replacing can overwrite it anyway.
  if (files::exists(target)) {
    (void)files::delete_file(old);
    // Windows refuses to delete a running program but lets it be renamed, which frees the name for
    // the new file.
    if (!files::delete_file(target)) {
      if (auto moved = files::move_replacing(target, old); !moved)
        return std::unexpected(display_name + ": " + moved.error());
    }
  }
  if (auto moved = files::move_replacing(staged, target); !moved)
    return std::unexpected(display_name + ": " + moved.error());
  return {};
}

std::expected<void, std::string> install_setup_copy(const fs::path& install_dir) {
  const fs::path program = TRY(win::running_program_path());
  const fs::path destination = install_dir / setup_exe_name;
  const auto running = win::canonical_path(program);
  const auto installed = win::canonical_path(destination);
  // When setup runs from the install folder there is nothing to copy, and going on would only push
  // the running file aside to .old. If either path cannot be resolved, the copy goes ahead.
  if (running && installed && *running == *installed) return {};
  // The copy goes to a .new file first, because writing straight over an installed setup that is
  // running would fail; place_file then swaps it in by renaming.
  const fs::path temporary = install_dir / (std::wstring(setup_exe_name) + new_suffix);
  TRY(files::copy_overwriting(program, temporary));
  return place_file(temporary, install_dir, setup_exe_name);
}

namespace {

// Steps after the downloads: placing, the self-copy, setup.json, the shortcuts and the entry.
std::expected<void, std::string> finish_install(const SetupOptions& options, const std::vector<StagedFile>& staged,
                                                const std::string& raw_json, const std::string& version,
                                                bool desktop_shortcut, std::uint64_t kept_bytes) {
  const fs::path& install_dir = options.install_dir;
  for (const StagedFile& file : staged) TRY(place_file(file.part_path, install_dir, file.name));
  // Only after the moves: the staged files still live in this folder until then.
  files::remove_tree(install_dir / staging_folder_name);
  TRY(install_setup_copy(install_dir));
  (void)files::write_whole_file(install_dir / manifest_copy_name, raw_json);

  const fs::path app = app_exe_path(install_dir);
  const ShortcutPaths links = shortcut_paths(options);
  TRY(create_shortcut(app, links.start_menu));
  if (desktop_shortcut) TRY(create_shortcut(app, links.desktop));
  // kept_bytes is the sum over the kept entries, not over to_download, so it does not depend on
  // how much this run had to fetch.
  return write_uninstall_entry(options, version, kept_bytes);
}

} // namespace

// The parameters are taken by value so that they live in the coroutine's frame; references to the
// caller's objects could dangle once the job is suspended in a download.
asio::awaitable<std::expected<void, std::string>> run_install_job(SetupOptions options, std::string raw_json,
                                                                  std::vector<play::FileEntry> to_download,
                                                                  std::vector<play::FileEntry> kept,
                                                                  std::string version, bool desktop_shortcut,
                                                                  Reporter report) {
  const fs::path& install_dir = options.install_dir;
  const fs::path staging_dir = install_dir / staging_folder_name;

  if (auto created = files::create_folder_all(install_dir); !created)
    co_return std::unexpected(folder_failed + created.error());
  // In test mode a failure to change the rights is tolerated; otherwise it ends the job before
  // anything is downloaded.
  if (auto granted = grant_users_modify(install_dir); !granted && !options.test_mode)
    co_return std::unexpected(rights_failed + granted.error());
  // A planted link in place of the staging folder would send the downloads elsewhere.
  if (files::is_link(staging_dir)) files::remove_tree(staging_dir);
  if (auto created = files::create_folder_all(staging_dir); !created)
    co_return std::unexpected(folder_failed + created.error());

  const auto now = steady_clock::now();
  // Setting last_sent back by one interval lets the first progress call through: the difference is
  // then at least 150 ms, and only less than that is dropped.
  JobProgress progress{.started = now,
                       .last_sent = now - progress_interval,
                       .finished_bytes = 0,
                       .total_bytes = sum_of_sizes(to_download)};
  // Sent outside the throttle, so the total is known at once, even when there is nothing to
  // download.
  report(state::Downloading{.done_bytes = 0, .total_bytes = progress.total_bytes, .bytes_per_sec = 0.0});

  std::vector<StagedFile> staged;
  for (const play::FileEntry& entry : to_download) {
    const std::wstring name = base::widen(entry.name);
    const fs::path part_path = staging_dir / (name + part_suffix);
    const auto client = api::ApiClient::from_url(entry.url, download_user_agent());
    if (!client) co_return std::unexpected(client.error());
    // The callback holds references to progress and report, which stay valid because both belong
    // to this coroutine and it waits here for the download to end.
    const auto downloaded = co_await client->download("", part_path, [&](std::uint64_t file_bytes) {
      on_download_progress(progress, report, file_bytes, steady_clock::now());
    });
    if (!downloaded) co_return std::unexpected(downloaded.error());
    // The hashes are compared as text, so the manifest must write its digits the same way as
    // file_sha256_hex. On a mismatch only this part file is deleted; those staged earlier stay in
    // the staging folder.
    if (play::file_sha256_hex(part_path) != entry.sha256) {
      (void)files::delete_file(part_path);
      co_return std::unexpected(entry.name + mismatch);
    }
    // Counts the size from the manifest, the same figure that total_bytes was summed from, so the
    // two agree after the last file.
    progress.finished_bytes += entry.size;
    staged.push_back({.part_path = part_path, .name = name});
  }

  // Reported first because finish_install does not suspend: it occupies the thread until
  // everything is in place.
  report(state::Finishing{});
  co_return finish_install(options, staged, raw_json, version, desktop_shortcut, sum_of_sizes(kept));
}

} // namespace setup
