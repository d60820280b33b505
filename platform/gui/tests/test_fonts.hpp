// Fonts for the toolkit's tests: the embedded Be Vietnam Pro faces from the source tree and,
// for fallback, DejaVu Sans from Debian's fonts-dejavu-core (installed by cmake/bootstrap.sh).
#pragma once
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gui/fonts.hpp"

namespace gui::test {

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline FontData font_file(const std::string& path) { return FontData::from_owned(read_file(path)); }

inline FontData regular_face() { return font_file(TAVIREL_GUI_FONT_DIR "/BeVietnamPro_400Regular.ttf"); }
inline FontData semibold_face() { return font_file(TAVIREL_GUI_FONT_DIR "/BeVietnamPro_600SemiBold.ttf"); }
inline FontData dejavu_face() { return font_file(TAVIREL_GUI_DEJAVU_FONT); }

// The setup's fonts: "regular" first in the proportional family, "semibold" as the family "bold".
inline FontDefinitions setup_fonts() {
  FontDefinitions d;
  d.font_data.emplace("regular", regular_face());
  d.font_data.emplace("semibold", semibold_face());
  d.families[FontFamily::proportional()] = {"regular"};
  d.families[FontFamily::named("bold")] = {"semibold"};
  return d;
}

} // namespace gui::test
