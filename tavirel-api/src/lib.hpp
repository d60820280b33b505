// A small HTTP/1.1 client over TCP or TLS for two uses: a whole-reply request (small JSON
// exchanges, one 10 s deadline, replies capped at 1 MiB) and a streaming download into a file
// (per-step time-outs, no size cap). One connection per call; nothing is reused or retried.
// Every failure comes back as an English error text. The calls are coroutines on the caller's
// single-threaded io_context and only borrow the client.
#pragma once
#include "platform/tls/client.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Debug quoting of input shown in error texts: "a\"b\\c\n", with \u{..} for other
// non-printable characters and combining marks.
[[nodiscard]] std::string debug_quoted(std::string_view text);

struct ReplyHead {
  std::uint16_t status = 0;
  std::vector<std::string> cookies;
  std::optional<std::string> location;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
};

struct Reply {
  ReplyHead head;
  std::string body;  // decoded from chunked or Content-Length form
};

using Header = std::pair<std::string, std::string>;
using ProgressCallback = std::function<void(std::uint64_t written_so_far)>;

// The open connection of one exchange: plain TCP, or TLS over TCP. Closed when dropped.
class ApiConnection;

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

  [[nodiscard]] std::string host_header() const;

  [[nodiscard]] asio::awaitable<std::expected<Reply, std::string>> request(
      std::string method, std::string path, std::optional<nlohmann::json> body, std::vector<Header> headers) const;
  [[nodiscard]] asio::awaitable<std::expected<Reply, std::string>> get(std::string path,
                                                                       std::vector<Header> headers = {}) const;

  // Streams the body of a 200 reply into destination; returns the bytes written.
  [[nodiscard]] asio::awaitable<std::expected<std::uint64_t, std::string>> download(
      std::string path, std::filesystem::path destination, ProgressCallback progress) const;

  // (implementation details and connection steps: the helper adds what it needs below)

private:
  std::string m_host;
  std::uint16_t m_port = 0;
  bool m_use_tls = false;
  std::string m_base_path;
  std::string m_user_agent;
  tls::SharedClientConfig m_tls_config;
};
