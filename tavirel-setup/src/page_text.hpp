// The texts of the setup page: fixed lines, and those composed from a state's values. Sizes are
// in MB of 1,048,576 bytes. Platform-free.
#pragma once
#include "tavirel-setup/src/setup_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace setup::text {

inline constexpr char title[] = "TavirelPS5";
inline constexpr char subtitle[] = "Cài đặt app chơi PS5 từ xa";
inline constexpr char checking_line[] = "Đang kiểm tra bản mới nhất…";
inline constexpr char finishing_line[] = "Đang hoàn tất…";
inline constexpr char downloading_heading[] = "Đang tải TavirelPS5…";
inline constexpr char failed_heading[] = "Chưa cài được";
inline constexpr char desktop_checkbox[] = "Tạo biểu tượng ngoài Desktop";

inline constexpr char install_button[] = "Cài đặt";
inline constexpr char update_button[] = "Cập nhật";
inline constexpr char reinstall_button[] = "Cài lại";
inline constexpr char open_button[] = "Mở TavirelPS5";
inline constexpr char close_button[] = "Đóng";
inline constexpr char retry_button[] = "Thử lại";

// One decimal below 10 MB, none from 10 MB up, each correctly rounded (ties to even): "1.5 MB",
// "10 MB".
[[nodiscard]] std::string format_megabytes(std::uint64_t bytes);

// "Cập nhật lên bản …", "Máy đã có bản mới nhất …" or "Cài TavirelPS5 bản …".
[[nodiscard]] std::string ready_heading(const state::Ready& ready);
// "Cần tải khoảng …", when there is something to download.
[[nodiscard]] std::optional<std::string> download_size_line(const state::Ready& ready);
// The skipped-for-this-card line, when something is skipped.
[[nodiscard]] std::optional<std::string> skipped_size_line(const state::Ready& ready);
// "Cài vào " and the install folder in its display form.
[[nodiscard]] std::string install_folder_line(const std::filesystem::path& install_dir);

// "3.5 MB / 120 MB · 2.4 MB/s".
[[nodiscard]] std::string download_progress_line(const state::Downloading& downloading);

// "Đã cài xong TavirelPS5 …".
[[nodiscard]] std::string done_heading(const std::string& version);
// Where the shortcuts are, by the Desktop choice that the install click sent.
[[nodiscard]] std::string done_icons_line(bool desktop_shortcut);

} // namespace setup::text
