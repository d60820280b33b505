// What the Windows tests of the feed check share: the signed fixtures that the build made, and
// a Base64 writer for signatures made up by the tests.
#pragma once
#include "feed_fixtures.hpp"
#include "tools/test-support/wine_path.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace feed_test {

inline std::filesystem::path fixture_path(std::string_view name) {
  return test_support::wine_path(std::string(feed_fixtures::directory) + "/" + std::string(name));
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string fixture_manifest() { return read_bytes(fixture_path("version.json")); }

// The index-th signature of the fixture manifest, as the signer wrote it.
inline std::string fixture_signature(int index) {
  return read_bytes(fixture_path("version.json.sig." + std::to_string(index)));
}

inline std::string base64(const std::vector<std::uint8_t>& bytes) {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const std::uint32_t triple = std::uint32_t(bytes[i]) << 16 | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                 (left > 2 ? bytes[i + 2] : 0);
    text += alphabet[triple >> 18 & 63];
    text += alphabet[triple >> 12 & 63];
    text += left > 1 ? alphabet[triple >> 6 & 63] : '=';
    text += left > 2 ? alphabet[triple & 63] : '=';
  }
  return text;
}

} // namespace feed_test
