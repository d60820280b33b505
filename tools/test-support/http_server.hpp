// A scripted HTTP server for tests, in this process: it listens on a port of its own on
// 127.0.0.1 (or ::1) and runs on a thread of its own until it is destroyed. It reads each request
// (head and Content-Length body), records it, and plays the script that its answer gives for that
// request: bytes to send (whole, or in random small pieces), pauses, and an optional wait for the
// client to close; then it closes the connection.
#pragma once
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace test_support {

struct Send {
  std::string bytes;
};
struct Pause {
  std::chrono::milliseconds duration;
};
// Keeps the connection open, sending nothing, until the client goes away.
struct HoldOpen {};
using Step = std::variant<Send, Pause, HoldOpen>;

struct Script {
  std::vector<Step> steps;
  // When set, each Send goes out in random pieces of 1 to this many bytes, a moment apart.
  std::optional<std::size_t> piece_max;
};

// One whole reply with its Content-Length.
[[nodiscard]] Script reply(int status, std::string_view body);

// What a request gets, chosen from its text (head and body as received). Called on the server's
// thread.
using Answer = std::function<Script(std::string_view request)>;

// Files by request path (the query plays no part): 200 with the body, else 404.
[[nodiscard]] Answer serve_files(std::map<std::string, std::string, std::less<>> files);

class HttpServer {
public:
  // Every request gets the same script.
  explicit HttpServer(Script script, std::string_view address = "127.0.0.1");
  explicit HttpServer(Answer answer, std::string_view address = "127.0.0.1");
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer();

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:PORT" followed by path.
  [[nodiscard]] std::string url(std::string_view path = "") const;
  // Every request so far, head and body as received, in order of arrival.
  [[nodiscard]] std::vector<std::string> requests() const;
  // The request path of each, without the query.
  [[nodiscard]] std::vector<std::string> requested_paths() const;

private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket);

  Answer m_answer;
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor{m_io};
  std::uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;  // last: it starts once everything else is in place
};

// The parts of a request's text that tests look at.
[[nodiscard]] std::string_view request_line(std::string_view request);
[[nodiscard]] std::string_view request_path(std::string_view request);  // the target without its query
// The value of the first header of that name (compared without regard to ASCII case).
[[nodiscard]] std::optional<std::string_view> request_header(std::string_view request, std::string_view name);

// A port on 127.0.0.1 that nobody listens on.
[[nodiscard]] std::uint16_t unused_port();

} // namespace test_support
