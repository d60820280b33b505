/*
 * Fetches the manifest and then its signature, and returns a Manifest only after both replies,
 * both statuses and the signature have passed. The first failure ends the coroutine with its text.
 * The body is parsed last, so bytes whose signature does not match never reach the JSON reader.
 */
#include "tavirel-play/src/update.hpp"

#include "build_settings.hpp"
#include "tavirel-api/src/lib.hpp"
#include "tavirel-play/src/signature.hpp"

#include <chrono>
#include <cstdint>

namespace play {
namespace {

// The cache breaker: whole milliseconds since the UNIX epoch; a clock set before it gives 0.
std::uint64_t milliseconds_since_epoch() {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Without the test a negative count would turn into a huge unsigned number.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

} // namespace

asio::awaitable<std::expected<Manifest, std::string>> check_feed(std::string feed_url) {
  auto client = api::ApiClient::from_url(feed_url, feed_user_agent);
  if (!client) co_return std::unexpected(std::move(client).error());

  // Both requests carry the same stamp.
  const std::string stamp = std::to_string(milliseconds_since_epoch());
  auto manifest_reply = co_await client->get("/version.json?t=" + stamp);
  if (!manifest_reply) co_return std::unexpected(std::move(manifest_reply).error());
  auto signature_reply = co_await client->get("/version.json.sig?t=" + stamp);
  if (!signature_reply) co_return std::unexpected(std::move(signature_reply).error());

  const auto manifest_status = manifest_reply->head.status, signature_status = signature_reply->head.status;
  // Judged only after both requests, so the message can name the pair, such as "200 and 404".
  if (manifest_status != 200 || signature_status != 200)
    co_return std::unexpected("the feed answered " + std::to_string(manifest_status) + " and " +
                              std::to_string(signature_status));

  if (!manifest_signature_matches(manifest_reply->body, signature_reply->body, build_settings::feed_public_key_hex))
    co_return std::unexpected("the manifest's signature does not match");

  // The signature check has finished with this body, so it can be moved from only now.
  co_return read_manifest(std::move(manifest_reply->body));
}

} // namespace play
