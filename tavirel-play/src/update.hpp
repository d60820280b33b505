// The feed check: fetches "version.json" and its detached signature from the update feed,
// verifies the ECDSA P-256 signature against the built-in key, and reads the manifest.
// Also the file digest that the download plan and the install job compare with the manifest.
#pragma once
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Runs to completion on the caller's io_context; keeps nothing between calls.
[[nodiscard]] asio::awaitable<std::expected<Manifest, std::string>> check_feed(std::string feed_url);

// SHA-256 of the whole file as 64 lower-case hex characters; none when it cannot be read.
[[nodiscard]] std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

[[nodiscard]] std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key);
[[nodiscard]] std::expected<FileEntry, std::string> parse_file_entry(const nlohmann::json& element);
[[nodiscard]] std::optional<std::uint64_t> parse_version_part(std::string_view part);
