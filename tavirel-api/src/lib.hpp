// A small HTTP/1.1 client over TCP or TLS for two uses: a whole-reply request (small JSON
// exchanges, one 10 s deadline, replies capped at 1 MiB) and a streaming download into a file
// (per-step time-outs, no size cap). One connection per call; nothing is reused or retried.
// Every failure comes back as an English error text. The calls are coroutines on the caller's
// single-threaded io_context and only borrow the client.
#pragma once
#include "platform/tls/client.hpp"
#include "tavirel-api/src/http_text.hpp"
#include "tavirel-api/src/text.hpp"
#include "tavirel-api/src/url.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace api {

// (debug_quoted, ReplyHead, Reply, Header, find_bytes, parse_reply_head and reply_is_complete
// come with the platform-free headers above.)

using ProgressCallback = std::function<void(std::uint64_t written_so_far)>;

// The open connection of one exchange: plain TCP, or TLS over TCP. Closed when dropped.
class ApiConnection {
public:
  explicit ApiConnection(asio::ip::tcp::socket socket) : m_stream(std::move(socket)) {}
  explicit ApiConnection(tls::ClientStream stream) : m_stream(std::move(stream)) {}

  [[nodiscard]] bool is_tls() const { return std::holds_alternative<tls::ClientStream>(m_stream); }

  // Sends all of data.
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> write_all(std::span<const char> data);
  // Sends what the TLS layer still holds back; nothing to do over plain TCP.
  [[nodiscard]] asio::awaitable<std::expected<void, std::string>> flush();
  // Reads some bytes; 0 means the peer closed. A TLS peer that closed without the TLS closing
  // message gives an error marked unexpected_end.
  [[nodiscard]] asio::awaitable<std::expected<std::size_t, tls::ReadError>> read_some(std::span<char> buffer);

private:
  friend class ApiClient;
  std::variant<asio::ip::tcp::socket, tls::ClientStream> m_stream;
};

class ApiClient {
public:
  // Splits an http or https URL; for https builds the TLS configuration with the built-in roots.
  [[nodiscard]] static std::expected<ApiClient, std::string> from_url(std::string_view url,
                                                                      std::string_view user_agent);
  // The same with a given TLS configuration (tests hand in their own roots).
  [[nodiscard]] static std::expected<ApiClient, std::string> from_url(std::string_view url,
                                                                      std::string_view user_agent,
                                                                      tls::SharedClientConfig tls_config);

  const std::string& host() const { return m_host; }
  std::uint16_t port() const { return m_port; }
  bool use_tls() const { return m_use_tls; }
  const std::string& base_path() const { return m_base_path; }
  const std::string& user_agent() const { return m_user_agent; }
  const tls::SharedClientConfig& tls_config() const { return m_tls_config; }

  [[nodiscard]] std::string host_header() const;

  [[nodiscard]] asio::awaitable<std::expected<Reply, std::string>> request(
      std::string method, std::string path, std::optional<nlohmann::json> body, std::vector<Header> headers) const;
  [[nodiscard]] asio::awaitable<std::expected<Reply, std::string>> get(std::string path,
                                                                       std::vector<Header> headers = {}) const;

  // Streams the body of a 200 reply into destination; returns the bytes written.
  [[nodiscard]] asio::awaitable<std::expected<std::uint64_t, std::string>> download(
      std::string path, std::filesystem::path destination, ProgressCallback progress) const;

  // The two steps that open a connection: TCP to (host, port), name resolution included, with
  // TCP_NODELAY; then, with use_tls only, the TLS handshake over it.
  [[nodiscard]] asio::awaitable<std::expected<ApiConnection, std::string>> open_tcp() const;
  [[nodiscard]] asio::awaitable<std::expected<ApiConnection, std::string>> start_tls(ApiConnection tcp) const;

private:
  static ApiClient from_parts(UrlParts parts, std::string_view user_agent, tls::SharedClientConfig tls_config);

  std::string m_host;
  std::uint16_t m_port = 0;
  bool m_use_tls = false;
  std::string m_base_path;
  std::string m_user_agent;
  tls::SharedClientConfig m_tls_config;
};

} // namespace api
