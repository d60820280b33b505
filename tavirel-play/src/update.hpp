// The feed check: fetches "version.json" and its detached signature from the update feed,
// verifies the ECDSA P-256 signature against the built-in key, and reads the manifest.
// The records and the manifest rules are in manifest.hpp (platform-free); this part is Windows
// code (CNG and the HTTP client).
#pragma once
#include "tavirel-play/src/manifest.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace play {

// Sent with both requests of the feed.
inline constexpr std::string_view feed_user_agent = "TavirelPS5/0.0.1 (Windows)";

// Runs to completion on the caller's io_context; keeps nothing between calls.
[[nodiscard]] asio::awaitable<std::expected<Manifest, std::string>> check_feed(std::string feed_url);

} // namespace play
