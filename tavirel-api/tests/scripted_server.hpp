// A test HTTP server on 127.0.0.1 with a random port, run on a thread of its own: it reads each
// request (head and Content-Length body), records it, and then plays its script: bytes to send
// (whole, or in random small pieces), pauses, and an optional wait for the client to close.
#pragma once
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace test_server {

using namespace std::chrono_literals;
using asio::experimental::as_tuple;
using asio::use_awaitable;

// Goes out exactly as given, with nothing added: a status line, headers and body must all be
// spelled out in the bytes.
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

// The constructor starts one thread that runs every coroutine, so a pause on one connection
// doesn't hold up another. Each connection is read for one request and then gets the whole script
// from its first step. Only the request list is shared with the calling thread, under the mutex.
class ScriptedServer {
public:
  explicit ScriptedServer(Script script, std::string_view address = "127.0.0.1") : m_script(std::move(script)) {
    // Port 0 lets the system choose, so the number can only be read back after bind.
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), 0);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when the io_context has no
    // work. The socket already listens, so a client may connect as soon as the constructor
    // returns.
    asio::co_spawn(m_io, accept_loop(), asio::detached);
    m_thread = std::thread([this] { m_io.run(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    // The accept loop waits for ever, so without stop() the join would never return. Connections
    // still in progress are dropped wherever they stand.
    m_io.stop();
    m_thread.join();
  }

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  // The path is appended as it is and needs its own leading slash.
  [[nodiscard]] std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await m_acceptor.async_accept(as_tuple(use_awaitable));
      if (error) co_return;
      asio::co_spawn(m_io, serve(std::move(socket)), asio::detached);
    }
  }

  static std::optional<std::size_t> request_body_length(std::string_view head) {
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break makes the name match only at the start of a header line. The search
    // text is 17 characters long, so the number starts at at + 17; stoul skips blanks before it
    // and stops at the line end.
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(lower.substr(at + 17));
  }

  asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    std::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
      auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
      if (error) co_return;
      request.append(buffer, count);
    }
    if (const auto length = request_body_length(request.substr(0, head_end + 2))) {
      // Body bytes that came along with the head already count. With head_end at 100 and a length
      // of 5, reading goes on until 109 bytes are in.
      while (request.size() < head_end + 4 + *length) {
        auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
        if (error) co_return;
        request.append(buffer, count);
      }
    }
    {
      // Recorded before the first step runs, so a client that has received any scripted bytes will
      // find its request in requests().
      std::lock_guard lock(m_mutex);
      m_requests.push_back(request);
    }

    // The seed depends only on how many requests have been recorded, 7919 for the first, so a
    // rerun with the same order cuts the same pieces. No lock is needed to read the size, since
    // only this thread changes the list.
    std::mt19937 random(static_cast<unsigned>(m_requests.size()) * 7919u);
    asio::steady_timer timer(m_io);
    for (const Step& step : m_script.steps) {
      if (const auto* send = std::get_if<Send>(&step)) {
        std::string_view rest = send->bytes;
        while (!rest.empty()) {
          std::size_t piece = rest.size();
          // The upper bound never exceeds what is left, and piece_max must be at least 1 for the
          // range to be valid. Ten bytes with a piece_max of 4 may go out as 3, 4, 1 and 2.
          if (m_script.piece_max)
            piece = std::uniform_int_distribution<std::size_t>(1, std::min(rest.size(), *m_script.piece_max))(random);
          auto [error, written] = co_await asio::async_write(socket, asio::buffer(rest.data(), piece),
                                                             as_tuple(use_awaitable));
          if (error) co_return;
          rest.remove_prefix(piece);
          if (m_script.piece_max && !rest.empty()) {
            timer.expires_after(1ms);
            co_await timer.async_wait(as_tuple(use_awaitable));
          }
        }
      } else if (const auto* pause = std::get_if<Pause>(&step)) {
        timer.expires_after(pause->duration);
        co_await timer.async_wait(as_tuple(use_awaitable));
      } else {
        // Reading is how the client's close is noticed; whatever arrives meanwhile is discarded
        // and not recorded.
        for (;;) {
          auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
          if (error) break;
        }
      }
    }
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }

  // Declared before the io_context and so destroyed after it: suspended serve coroutines keep
  // references into the steps.
  Script m_script;
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor{m_io};
  std::uint16_t m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

// A port on 127.0.0.1 that nobody listens on.
inline std::uint16_t closed_port() {
  // Binding to port 0 yields a free number, and the acceptor closes when the function returns,
  // which leaves that port without a listener.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Runs one task of the client on an io_context of this thread and gives its result.
template <typename T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  // An exception from the task is rethrown here, leaves io.run() and reaches the caller, so past
  // that call the result is set.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    if (error) std::rethrow_exception(error);
    result = std::move(value);
  });
  io.run();
  return std::move(*result);
}

} // namespace test_server
