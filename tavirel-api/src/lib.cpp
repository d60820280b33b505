// The client itself: set-up, the connection steps, and the whole-reply request.
#include "tavirel-api/src/lib.hpp"

#include "platform/win/error.hpp"
#include "platform/base/try.hpp"
#include "tavirel-api/src/steps.hpp"
#include "tavirel-api/src/url.hpp"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <array>

namespace api {
namespace {

using asio::experimental::as_tuple;
using asio::use_awaitable;

} // namespace

asio::awaitable<std::expected<void, std::string>> ApiConnection::write_all(std::span<const char> data) {
  // The variant has just two alternatives, so once TLS is ruled out the std::get below finds the
  // plain socket. The caller's bytes are borrowed, not copied here, and must stay valid until this
  // coroutine finishes.
  if (auto* tls_stream = std::get_if<tls::ClientStream>(&m_stream)) co_return co_await tls_stream->write_all(data);
  auto& socket = std::get<asio::ip::tcp::socket>(m_stream);
  // async_write repeats partial sends until the whole buffer is out or an error occurs, so on
  // success written equals data.size() and needs no check.
  const auto [error, written] = co_await asio::async_write(socket, asio::buffer(data.data(), data.size()),
                                                           as_tuple(use_awaitable));
  if (error) co_return std::unexpected(tls::io_error_text(error));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> ApiConnection::flush() {
  if (auto* tls_stream = std::get_if<tls::ClientStream>(&m_stream)) co_return co_await tls_stream->flush();
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<std::size_t, tls::ReadError>> ApiConnection::read_some(std::span<char> buffer) {
  if (auto* tls_stream = std::get_if<tls::ClientStream>(&m_stream)) co_return co_await tls_stream->read_some(buffer);
  auto& socket = std::get<asio::ip::tcp::socket>(m_stream);
  // as_tuple hands the error back as a value instead of throwing, which lets the end of the stream
  // be told apart from a real failure below.
  const auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                              as_tuple(use_awaitable));
  // A plain TCP close is the ordinary end of a reply.
  if (error == asio::error::eof) co_return std::size_t{0};
  if (error) co_return std::unexpected(tls::ReadError{.text = tls::io_error_text(error)});
  co_return count;
}

std::expected<ApiClient, std::string> ApiClient::from_url(std::string_view url, std::string_view user_agent) {
  UrlParts parts = TRY(split_url(url));
  tls::SharedClientConfig config;
  // An http URL skips this step, so a failure to build the TLS configuration can only affect https
  // clients.
  if (parts.use_tls) config = TRY(tls::builtin_client_config());
  return from_parts(std::move(parts), user_agent, std::move(config));
}

std::expected<ApiClient, std::string> ApiClient::from_url(std::string_view url, std::string_view user_agent,
                                                          tls::SharedClientConfig tls_config) {
  return from_parts(TRY(split_url(url)), user_agent, std::move(tls_config));
}

ApiClient ApiClient::from_parts(UrlParts parts, std::string_view user_agent, tls::SharedClientConfig tls_config) {
  ApiClient client;
  client.m_host = std::move(parts.host);
  client.m_port = parts.port;
  client.m_use_tls = parts.use_tls;
  client.m_base_path = std::move(parts.base_path);
  client.m_user_agent = std::string(user_agent);
  // An http client drops whatever configuration it was given, so its tls_config() stays as
  // default-constructed.
  if (parts.use_tls) client.m_tls_config = std::move(tls_config);
  return client;
}

std::string ApiClient::host_header() const { return host_header_value(m_host, m_port, m_use_tls); }

asio::awaitable<std::expected<ApiConnection, std::string>> ApiClient::open_tcp() const {
  const auto executor = co_await asio::this_coro::executor;
  // Lookup, cancellation and connect failures share this text, which names the host but not the
  // port or the address tried.
  const auto fail = [&](const std::error_code& error) {
    return std::unexpected("cannot connect to " + m_host + ": " + tls::io_error_text(error));
  };
  asio::ip::tcp::resolver resolver(executor);
  // The port goes in as decimal text, and numeric_service keeps the resolver from looking it up as
  // a service name.
  const auto [resolve_error, endpoints] = co_await resolver.async_resolve(
      std::string(host_for_resolver(m_host)), std::to_string(m_port),
      asio::ip::resolver_base::numeric_service, as_tuple(use_awaitable));
  if (resolve_error) co_return fail(resolve_error);
  // A name lookup cannot be cancelled once it runs: when the deadline passed meanwhile, stop here
  // rather than go on connecting with nobody left to cancel the later steps.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
    co_return fail(asio::error::operation_aborted);

  // Always direct: no proxy is consulted. Several addresses are tried in the resolver's order.
  asio::ip::tcp::socket socket(executor);
  // async_connect stops at the first address that accepts. When none does, the error is that of
  // the last attempt.
  const auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, as_tuple(use_awaitable));
  if (connect_error) co_return fail(connect_error);

  // The connection works without TCP_NODELAY, only with possible delays for small writes, so a
  // failure to set it does not end the exchange.
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return ApiConnection(std::move(socket));
}

asio::awaitable<std::expected<ApiConnection, std::string>> ApiClient::start_tls(ApiConnection tcp) const {
  // Runs after the TCP connection is open, so a host such as "127.1", which a resolver may accept,
  // still fails here. The connection was passed by value and closes with this coroutine.
  if (!is_tls_server_name(m_host)) co_return std::unexpected(std::string("invalid dns name"));
  auto* socket = std::get_if<asio::ip::tcp::socket>(&tcp.m_stream);
  if (socket == nullptr) co_return std::move(tcp);  // already TLS
  // The socket moves into the handshake, so after a failure there is no plain connection left to
  // fall back on.
  auto stream = co_await tls::ClientStream::handshake(std::move(*socket), m_tls_config, m_host);
  if (!stream) co_return std::unexpected("TLS with " + m_host + ": " + stream.error());
  co_return ApiConnection(std::move(stream).value());
}

asio::awaitable<std::expected<Reply, std::string>> ApiClient::request(std::string method, std::string path,
                                                                      std::optional<nlohmann::json> body,
                                                                      std::vector<Header> headers) const {
  // The coroutine holds a reference to this client, and an asio awaitable does nothing until it is
  // awaited. The client must therefore outlive the awaitable, not just this call.
  co_return co_await steps::request_within(*this, std::move(method), std::move(path), std::move(body),
                                               std::move(headers), steps::request_timeout);
}

asio::awaitable<std::expected<Reply, std::string>> ApiClient::get(std::string path, std::vector<Header> headers) const {
  co_return co_await request("GET", std::move(path), std::nullopt, std::move(headers));
}

asio::awaitable<std::expected<std::uint64_t, std::string>> ApiClient::download(std::string path,
                                                                               std::filesystem::path destination,
                                                                               ProgressCallback progress) const {
  co_return co_await steps::download_within(*this, std::move(path), std::move(destination), std::move(progress),
                                                steps::DownloadTimeouts{});
}

namespace steps {

asio::awaitable<std::expected<void, std::string>> send_request(ApiConnection& connection, std::string_view request) {
  // A finished write_all over TLS may still leave bytes in the TLS layer. Without the flush that
  // follows, the server could wait for the rest of the request while the client waits for the
  // reply.
  auto sent = co_await connection.write_all(request);
  CO_TRY(std::move(sent));
  if (connection.is_tls()) {
    auto flushed = co_await connection.flush();
    CO_TRY(std::move(flushed));
  }
  co_return std::expected<void, std::string>{};
}

namespace {

// Connect, handshake, send, and read until the reply is whole or the server closes; the
// bytes as received.
asio::awaitable<std::expected<std::string, std::string>> send_and_receive(const ApiClient& client, std::string_view request) {
  auto opened = co_await client.open_tcp();
  ApiConnection connection = CO_TRY(std::move(opened));
  if (client.use_tls()) {
    auto secured = co_await client.start_tls(std::move(connection));
    // The TLS connection replaces the moved-from TCP one, so the code below is the same for both
    // schemes.
    connection = CO_TRY(std::move(secured));
  }
  auto sent = co_await send_request(connection, request);
  CO_TRY(std::move(sent));

  std::string reply;
  std::array<char, request_read_bytes> buffer{};
  for (;;) {
    const auto count = co_await connection.read_some(buffer);
    if (!count) {
      // Some servers close TCP without the TLS closing message. With bytes in hand that counts as
      // the end, and decoding judges what arrived; with none it is an error.
      if (count.error().unexpected_end && !reply.empty()) break;
      co_return std::unexpected(count.error().text);
    }
    if (*count == 0) break;
    reply.append(buffer.data(), *count);
    // Checked after appending, so the string can pass the limit by at most one read: 1,048,576 +
    // 8,192 bytes. A reply of exactly 1,048,576 bytes is still accepted, while a larger one fails
    // even if it is complete.
    if (reply.size() > max_reply_bytes) co_return std::unexpected(std::string("the reply is too large"));
    // Ends the exchange without waiting for the close; a server that kept the connection open
    // would otherwise use up the whole deadline.
    if (reply_is_complete(reply)) break;
  }
  co_return reply;
}

} // namespace

std::string whole_seconds(Duration duration) {
  // The cast cuts towards zero: 1,900 ms gives "1" and 300 ms gives "0".
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

asio::awaitable<std::expected<Reply, std::string>> request_within(const ApiClient& client, std::string method,
                                                                  std::string path, std::optional<nlohmann::json> body,
                                                                  std::vector<Header> headers, Duration timeout) {
  const std::string host_header = client.host_header();
  // send_and_receive only views this text, and the text views host_header while it is built. Both
  // are locals of this coroutine, so they outlive the exchange, including one that is being
  // cancelled.
  const std::string text = request_text(
      {.host_header = host_header, .user_agent = client.user_agent(), .base_path = client.base_path()}, method, path,
      body, headers);
  // Two layers come back: the outer optional is empty when the time ran out, and the inner
  // expected carries the exchange's own error or the bytes received.
  auto received = co_await within(send_and_receive(client, text), timeout);
  if (!received) co_return std::unexpected("no reply in " + whole_seconds(timeout) + " s");
  const std::string bytes = CO_TRY(std::move(*received));
  co_return decode_whole_reply(bytes);
}

} // namespace steps

} // namespace api
