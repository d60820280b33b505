/*
 * Runs scripted HTTP replies on one background thread as coroutines. The constructor binds,
 * listens and starts the thread. An accept loop then hands each connection to serve, which reads
 * one request, records it, asks the answer function for a script and plays the steps in order. The
 * recorded requests are shared with the test's thread under a mutex. The free functions at the end
 * parse request text and return views into it, so the text must outlive them.
 */
#include "tools/test-support/http_server.hpp"

#include "platform/base/numbers.hpp"
#include "platform/base/text.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <random>

namespace test_support {
namespace {

using namespace std::chrono_literals;
// Errors come back as values in the tuple, so a dropped connection ends its coroutine with a plain
// co_return instead of an exception.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string_view head_of(std::string_view request) { return request.substr(0, request.find("\r\n\r\n")); }

} // namespace

// The whole reply is one Send, so reply(404, "") carries "Content-Length: 0" and ends at the blank
// line.
Script reply(int status, std::string_view body) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Scripted";
  return {.steps = {Send{"HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body)}}};
}

Answer serve_files(std::map<std::string, std::string, std::less<>> files) {
  return [files = std::move(files)](std::string_view request) {
    const auto found = files.find(request_path(request));
    return found == files.end() ? reply(404, "") : reply(200, found->second);
  };
}

HttpServer::HttpServer(Script script, std::string_view address)
    : HttpServer(Answer([script = std::move(script)](std::string_view) { return script; }), address) {}

// Port 0 lets the system choose, so the number is known only after the bind. The accept loop is
// spawned before the thread starts, because run() returns at once when it has no work.
HttpServer::HttpServer(Answer answer, std::string_view address) : m_answer(std::move(answer)) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), 0);
  m_acceptor.open(endpoint.protocol());
  m_acceptor.bind(endpoint);
  m_acceptor.listen();
  m_port = m_acceptor.local_endpoint().port();
  asio::co_spawn(m_io, accept_loop(), asio::detached);
  m_thread = std::thread([this] { m_io.run(); });
}

HttpServer::~HttpServer() {
  // stop() makes run() return even while a connection is paused or held open; the join then keeps
  // the members alive until the thread has left them.
  m_io.stop();
  m_thread.join();
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<std::string> HttpServer::requested_paths() const {
  std::vector<std::string> paths;
  for (const std::string& request : requests()) paths.emplace_back(request_path(request));
  return paths;
}

asio::awaitable<void> HttpServer::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await m_acceptor.async_accept(use_tuple);
    if (error) co_return;
    // Each connection gets its own coroutine, so one that is held open does not delay the next
    // accept.
    asio::co_spawn(m_io, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpServer::serve(asio::ip::tcp::socket socket) {
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  std::string request;
  char buffer[4096];
  std::size_t head_end = std::string::npos;
  // The search covers all the text so far, so a blank line split between two reads is still found.
  while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
    auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
    if (error) co_return;
    request.append(buffer, count);
  }
  if (const auto length = request_header(request, "Content-Length")) {
    const std::size_t body_length = base::parse_decimal_u64(*length).value_or(0);
    // The 4 is the blank line's own bytes: with head_end 60 and a length of 10, reading goes on
    // until 74 bytes are in. The length is parsed beforehand because append may move the text it
    // views.
    while (request.size() < head_end + 4 + body_length) {
      auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
      if (error) co_return;
      request.append(buffer, count);
    }
  }
  std::size_t number = 0;
  {
    // Recording comes before the answer, so a client that has its reply will find its request in
    // requests(). The lock ends before the next co_await.
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    number = m_requests.size();
  }

  const Script script = m_answer(request);
  // Seeding from the request's number, starting at 1, repeats the same piece sizes for the same
  // order of requests.
  std::mt19937 random(static_cast<unsigned>(number) * 7919u);
  asio::steady_timer timer(m_io);
  for (const Step& step : script.steps) {
    if (const auto* send = std::get_if<Send>(&step)) {
      std::string_view rest = send->bytes;
      while (!rest.empty()) {
        std::size_t piece = rest.size();
        if (script.piece_max)
          piece = std::uniform_int_distribution<std::size_t>(1, std::min(rest.size(), *script.piece_max))(random);
        auto [error, written] = co_await asio::async_write(socket, asio::buffer(rest.data(), piece), use_tuple);
        if (error) co_return;
        rest.remove_prefix(piece);
        if (script.piece_max && !rest.empty()) {
          timer.expires_after(1ms);
          co_await timer.async_wait(use_tuple);
        }
      }
    } else if (const auto* pause = std::get_if<Pause>(&step)) {
      timer.expires_after(pause->duration);
      co_await timer.async_wait(use_tuple);
    } else {
      for (;;) {
        auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
        if (error) break;
      }
    }
  }
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

std::string_view request_line(std::string_view request) { return request.substr(0, request.find("\r\n")); }

std::string_view request_path(std::string_view request) {
  const std::string_view line = request_line(request);
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return {};
  // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, giving six characters, "/a?x=1", then
  // "/a". Without a second space the length is huge and substr stops at the line's end.
  const std::string_view target = line.substr(first + 1, line.find(' ', first + 1) - first - 1);
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> request_header(std::string_view request, std::string_view name) {
  const std::string wanted = base::ascii_lower(name);
  std::string_view rest = head_of(request);
  // Each turn first skips past a line end, so the request line is never taken for a header. The
  // last header has no line end after it and runs to the end of the head.
  for (std::size_t end = rest.find("\r\n"); end != std::string_view::npos; end = rest.find("\r\n")) {
    rest.remove_prefix(end + 2);
    const std::string_view line = rest.substr(0, rest.find("\r\n"));
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && base::ascii_lower(line.substr(0, colon)) == wanted)
      return base::trim_white_space(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::uint16_t unused_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

} // namespace test_support
