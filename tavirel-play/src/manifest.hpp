// The manifest "version.json" of the update feed: its records and every rule of reading it.
// Platform-free: it gets the body bytes (already fetched and verified) and returns a Manifest
// or the English text that tells the user what was wrong with it.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace play {

struct FileEntry {
  std::string name;    // a bare file name inside the install folder
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::string url;     // http:// or https://
  std::uint64_t size = 0;
  bool optional = false;
};

struct Manifest {
  std::string raw_json;  // the exact bytes of version.json, which the signature covers
  std::string version;
  std::vector<FileEntry> files;
  std::optional<std::string> min_version;
  std::string notes;
};

// Objects and arrays may nest this deep; one level more is a fault of the manifest.
inline constexpr std::size_t manifest_nesting_limit = 128;

// Reads one JSON value (an object, for a manifest) with trailing white space only, no leading
// byte-order mark and the nesting limit. The error is "bad manifest: " and the reader's
// description, which names the line and column.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_manifest_json(std::string_view body);

// The whole manifest, with raw_json = body.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest(std::string body);

// The member's text when value is an object and the member is a JSON string that is not blank,
// trimmed of white space.
[[nodiscard]] std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key);

[[nodiscard]] std::expected<FileEntry, std::string> parse_file_entry(const nlohmann::json& element);

// One dot-separated part of a version: an optional "+", then ASCII digits, at most 2^64 - 1.
[[nodiscard]] std::optional<std::uint64_t> parse_version_part(std::string_view part);

} // namespace play
