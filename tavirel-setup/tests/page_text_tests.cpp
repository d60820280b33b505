/*
 * Pins the exact Vietnamese wording shown when setup is ready, downloading or done. The megabyte
 * format checked first appears again inside the size lines and the progress line, so a change to
 * its rounding or its switch at ten breaks several tests at once. A size line with nothing to
 * report is nullopt, not an empty string.
 */
#include "tavirel-setup/src/page_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace setup::text {
namespace {

// 1024 * 1024 bytes, so the "MB" in the expected texts is a binary unit.
constexpr std::uint64_t mib = 1048576;

TEST(FormatMegabytes, OneDecimalBelowTenAndNoneFromTenUp) {
  struct Case {
    std::uint64_t bytes;
    const char* shown;
  };
  // The number of decimals is chosen from the unrounded size, which is why "10.0 MB" and "10 MB"
  // both occur. Ties go to the even digit in both forms: 10.5 becomes 10 and 11.5 becomes 12. The
  // largest input is one byte short of 2^64, and 2^64 / 2^20 is the 17592186044416 shown.
  const Case cases[] = {
      {.bytes = 0, .shown = "0.0 MB"},
      {.bytes = mib + mib / 2, .shown = "1.5 MB"},
      {.bytes = 10 * mib - 1, .shown = "10.0 MB"},  // below 10: still one decimal
      {.bytes = 10 * mib, .shown = "10 MB"},
      {.bytes = 15 * mib, .shown = "15 MB"},
      {.bytes = mib * 7 / 2, .shown = "3.5 MB"},
      {.bytes = 120 * mib, .shown = "120 MB"},
      {.bytes = 1, .shown = "0.0 MB"},
      {.bytes = mib / 4, .shown = "0.2 MB"},           // exactly 0.25: the tie goes to the even digit
      {.bytes = mib * 3 / 4, .shown = "0.8 MB"},       // exactly 0.75
      {.bytes = mib / 4 + 1, .shown = "0.3 MB"},       // just above the tie
      {.bytes = mib * 21 / 2, .shown = "10 MB"},       // exactly 10.5
      {.bytes = mib * 23 / 2, .shown = "12 MB"},       // exactly 11.5
      {.bytes = 1024 * mib, .shown = "1024 MB"},
      {.bytes = UINT64_MAX, .shown = "17592186044416 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_megabytes(c.bytes), c.shown) << c.bytes;
}

TEST(ReadyTexts, HeadingFollowsWhatIsInstalledAndWhatIsToDownload) {
  struct Case {
    bool installed;
    std::uint64_t download_bytes;
    const char* heading;
  };
  // A download size of 0 changes the heading only when the app is installed. Without an
  // installation the install heading stays, even with nothing to fetch.
  const Case cases[] = {
      {.installed = false, .download_bytes = 5, .heading = "Cài TavirelPS5 bản 2.1.0"},
      {.installed = false, .download_bytes = 0, .heading = "Cài TavirelPS5 bản 2.1.0"},
      {.installed = true, .download_bytes = 5, .heading = "Cập nhật lên bản 2.1.0"},
      {.installed = true, .download_bytes = 0, .heading = "Máy đã có bản mới nhất 2.1.0"},
  };
  for (const Case& c : cases) {
    const state::Ready ready{.version = "2.1.0", .download_bytes = c.download_bytes, .installed = c.installed};
    EXPECT_EQ(ready_heading(ready), c.heading);
  }
}

TEST(ReadyTexts, SizeLinesOnlyForWhatIsNotZero) {
  const state::Ready both{.version = "1", .download_bytes = 3 * mib, .skipped_bytes = 12 * mib};
  EXPECT_EQ(download_size_line(both), "Cần tải khoảng 3.0 MB");
  EXPECT_EQ(skipped_size_line(both), "Card của máy này không chạy được bộ Tavirel nên bỏ qua 12 MB");

  // The two sizes are judged independently: skipped bytes produce their own line but never make
  // the download line appear.
  const state::Ready skipped_only{.version = "1", .download_bytes = 0, .skipped_bytes = mib};
  EXPECT_EQ(download_size_line(skipped_only), std::nullopt);
  EXPECT_EQ(skipped_size_line(skipped_only), "Card của máy này không chạy được bộ Tavirel nên bỏ qua 1.0 MB");

  const state::Ready neither{.version = "1", .download_bytes = 0, .skipped_bytes = 0, .installed = true};
  EXPECT_EQ(download_size_line(neither), std::nullopt);
  EXPECT_EQ(skipped_size_line(neither), std::nullopt);
}

TEST(ReadyTexts, InstallFolderLineShowsThePathAsItIs) {
  EXPECT_EQ(install_folder_line(std::filesystem::path(u8"C:\\Program Files\\TavirelPS5")),
            "Cài vào C:\\Program Files\\TavirelPS5");
  // The u8 literal fixes the path's input encoding as UTF-8, so this case checks that accented
  // letters survive the conversion to the shown text.
  EXPECT_EQ(install_folder_line(std::filesystem::path(u8"D:\\Trò chơi\\app")), "Cài vào D:\\Trò chơi\\app");
}

TEST(DownloadingText, DoneOverTotalAndTheSpeedWithOneDecimal) {
  struct Case {
    state::Downloading state;
    const char* shown;
  };
  // The speed keeps one decimal even above ten, unlike the sizes: 123.45 gives "123.5", where a
  // size would lose its decimal. A done count above the total is shown as it is, so 15 MB of 9.0
  // MB is expected and not capped.
  const Case cases[] = {
      {.state = {.done_bytes = mib * 7 / 2, .total_bytes = 120 * mib, .bytes_per_sec = 2.4 * mib},
       .shown = "3.5 MB / 120 MB · 2.4 MB/s"},
      {.state = {.done_bytes = 0, .total_bytes = 0, .bytes_per_sec = 0.0}, .shown = "0.0 MB / 0.0 MB · 0.0 MB/s"},
      {.state = {.done_bytes = 15 * mib, .total_bytes = 9 * mib, .bytes_per_sec = 123.45 * mib},
       .shown = "15 MB / 9.0 MB · 123.5 MB/s"},
      {.state = {.done_bytes = 0, .total_bytes = 1, .bytes_per_sec = 0.25 * mib}, .shown = "0.0 MB / 0.0 MB · 0.2 MB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(download_progress_line(c.state), c.shown);
}

TEST(DoneTexts, HeadingAndWhereTheIconsAre) {
  EXPECT_EQ(done_heading("2.1.0"), "Đã cài xong TavirelPS5 2.1.0");
  EXPECT_EQ(done_icons_line(true), "Biểu tượng TavirelPS5 nằm ngoài Desktop và trong Start.");
  EXPECT_EQ(done_icons_line(false), "Biểu tượng TavirelPS5 nằm trong Start.");
}

} // namespace
} // namespace setup::text
