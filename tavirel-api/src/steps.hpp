// The steps of the client's two exchanges (Windows-facing) with their time-outs as parameters. ApiClient::request
// and ApiClient::download call them with the fixed values below; tests pass short ones. The
// error texts show the whole seconds of the time-out in force.
#pragma once
#include "platform/win/handle.hpp"
#include "tavirel-api/src/lib.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace api::steps {

using Duration = std::chrono::steady_clock::duration;

constexpr Duration request_timeout = std::chrono::seconds(10);
constexpr std::size_t max_reply_bytes = 1'048'576;
constexpr std::size_t request_read_bytes = 8'192;

struct DownloadTimeouts {
  Duration connect = std::chrono::seconds(10);
  Duration handshake = std::chrono::seconds(10);
  Duration read = std::chrono::seconds(30);
};

// No further read once this many bytes wait without the end of the head, or without the end
// of a framing line; also the size of those reads.
constexpr std::size_t max_line_bytes = 65'536;
// Body reads take up to this much when the body's framing leaves room for it.
constexpr std::size_t body_read_bytes = 1'048'576;

[[nodiscard]] std::string whole_seconds(Duration duration);

// Writes the whole request and, over TLS, flushes it.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> send_request(ApiConnection& connection,
                                                                             std::string_view request);

// Runs operation against a timer: its result, or none when the time ran out first (the
// operation is then cancelled and its connection, if it owns one, dropped).
template <typename T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> operation, Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  // A cancelled operation reports the cancellation as its error rather than throwing.
  auto quietly = [](asio::awaitable<T> inner) -> asio::awaitable<T> {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_return co_await std::move(inner);
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (quietly(std::move(operation)) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

// The whole-reply request under one deadline for the whole exchange.
[[nodiscard]] asio::awaitable<std::expected<Reply, std::string>> request_within(
    const ApiClient& client, std::string method, std::string path, std::optional<nlohmann::json> body,
    std::vector<Header> headers, Duration timeout);

// The connect and handshake steps of a download.
[[nodiscard]] asio::awaitable<std::expected<ApiConnection, std::string>> connect_with_timeout(const ApiClient& client,
                                                                                           Duration timeout);
[[nodiscard]] asio::awaitable<std::expected<ApiConnection, std::string>> handshake_with_timeout(
    const ApiClient& client, ApiConnection tcp, Duration timeout);

// The received bytes of one download: buffer[position..] is not consumed yet.
struct BodyReader {
  ApiConnection connection;
  std::vector<char> buffer;
  std::size_t position = 0;
  Duration read_timeout = DownloadTimeouts{}.read;

  [[nodiscard]] std::size_t unconsumed() const { return buffer.size() - position; }
};

// One read of up to read_bytes into the buffer: true when bytes came, false at the end.
[[nodiscard]] asio::awaitable<std::expected<bool, std::string>> fill_buffer(BodyReader& reader,
                                                                            std::size_t read_bytes = max_line_bytes);

// The next line without its "\r\n", decoded as UTF-8.
[[nodiscard]] asio::awaitable<std::expected<std::string, std::string>> read_line(BodyReader& reader);

// Copies limit bytes (none: up to the end of the stream) from the reader into the file, adding
// each piece to counter and calling progress(counter) after each write.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> copy_body_to_file(
    BodyReader& reader, std::optional<std::uint64_t> limit, const win::FileHandle& file, std::uint64_t& counter,
    const ProgressCallback& progress);

[[nodiscard]] asio::awaitable<std::expected<std::uint64_t, std::string>> download_within(
    const ApiClient& client, std::string path, std::filesystem::path destination, ProgressCallback progress,
    DownloadTimeouts timeouts);

} // namespace api::steps
