/*
 * Composes the page's lines from state values as UTF-8 strings. Numbers go through one fixed-point
 * formatter, independent of the locale, and format_megabytes builds on it for sizes. A line that
 * would report zero bytes comes back as nullopt, so the caller can leave it out.
 */
#include "tavirel-setup/src/page_text.hpp"

#include "platform/base/utf.hpp"

#include <charconv>

namespace setup::text {
namespace {

// to_chars in fixed notation rounds the exact binary value correctly, ties to even.
std::string fixed(double value, int decimals) {
  // Ample for any finite double: at most 309 digits before the point, plus a sign, the point and
  // the one decimal used here.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // to_chars writes no terminator, so the end comes from result.ptr.
  return std::string(buffer, result.ptr);
}

// A path's display form from its native text: UTF-16 on Windows, bytes elsewhere.
[[maybe_unused]] std::string display_form(const std::wstring& native) { return base::narrow(native); }
// The type of path::native() picks the overload at compile time, which leaves the other one unused
// on each platform.
[[maybe_unused]] std::string display_form(const std::string& native) { return base::utf8_lossy(native); }

} // namespace

std::string format_megabytes(std::uint64_t bytes) {
  // Scaling by a power of two adds no rounding of its own: 1,572,864 bytes become exactly 1.5.
  const double megabytes = static_cast<double>(bytes) * 0x1p-20;
  // The choice of decimals looks at the unrounded value, so 9.96 prints as "10.0 MB" while exactly
  // 10 prints as "10 MB".
  return fixed(megabytes, megabytes >= 10.0 ? 0 : 1) + " MB";
}

std::string ready_heading(const state::Ready& ready) {
  // Tested first, so a machine without the app gets the install heading whatever the download size
  // is.
  if (!ready.installed) return "Cài TavirelPS5 bản " + ready.version;
  if (ready.download_bytes > 0) return "Cập nhật lên bản " + ready.version;
  return "Máy đã có bản mới nhất " + ready.version;
}

std::optional<std::string> download_size_line(const state::Ready& ready) {
  if (ready.download_bytes == 0) return std::nullopt;
  return "Cần tải khoảng " + format_megabytes(ready.download_bytes);
}

std::optional<std::string> skipped_size_line(const state::Ready& ready) {
  if (ready.skipped_bytes == 0) return std::nullopt;
  return "Card của máy này không chạy được bộ Tavirel nên bỏ qua " + format_megabytes(ready.skipped_bytes);
}

std::string install_folder_line(const std::filesystem::path& install_dir) {
  return "Cài vào " + display_form(install_dir.native());
}

std::string download_progress_line(const state::Downloading& downloading) {
  // The speed keeps one decimal at any size, unlike the two amounts: 12,582,912 bytes per second
  // reads "12.0 MB/s".
  return format_megabytes(downloading.done_bytes) + " / " + format_megabytes(downloading.total_bytes) + " · " +
         fixed(downloading.bytes_per_sec / 1048576.0, 1) + " MB/s";
}

std::string done_heading(const std::string& version) { return "Đã cài xong TavirelPS5 " + version; }

std::string done_icons_line(bool desktop_shortcut) {
  return std::string("Biểu tượng TavirelPS5 nằm ") + (desktop_shortcut ? "ngoài Desktop và trong Start" : "trong Start") +
         ".";
}

} // namespace setup::text
