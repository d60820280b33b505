// A tiny HTTP/1.1 server on 127.0.0.1 for the engine's tests: serves fixed bodies by path (query
// ignored), 404 for anything else, one reply per connection. Runs on a thread of its own and
// stops when destroyed.
#pragma once
#include <asio.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The caller's thread and the server thread share m_requested, which m_mutex guards. m_files is
// filled before the thread starts and is only read afterwards, so it needs no lock.
class FileServer {
public:
  // Port 0 lets the system pick a free port, so servers in parallel tests don't collide. The
  // acceptor is already listening when the constructor returns, so url() can be used at once.
  FileServer(std::initializer_list<std::pair<const std::string, std::string>> files = {})
      : m_files(files), m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The first accept must be queued before the thread starts: run() returns as soon as the
    // context has no work left.
    accept();
    m_thread = std::thread([this] { m_io.run(); });
  }
  ~FileServer() {
    // stop() makes run() return even though an accept is still pending. The join must finish
    // before the members go, because the handlers use them.
    m_io.stop();
    m_thread.join();
  }

  std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

  std::vector<std::string> requested_paths() {
    std::lock_guard lock(m_mutex);
    return m_requested;
  }

private:
  void accept() {
    m_acceptor.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      serve(std::make_shared<asio::ip::tcp::socket>(std::move(socket)));
      accept();
    });
  }

  void serve(std::shared_ptr<asio::ip::tcp::socket> socket) {
    // The handler captures the socket and this buffer, which keeps both alive until the read
    // completes.
    auto buffer = std::make_shared<std::string>();
    asio::async_read_until(*socket, asio::dynamic_buffer(*buffer), "\r\n\r\n",
                           [this, socket, buffer](std::error_code error, std::size_t) {
                             if (error) return;
                             const auto first = buffer->find(' ');
                             const auto second = buffer->find(' ', first + 1);
                             // For "GET /a?x=1 HTTP/1.1" the blanks are at 3 and 10, so this takes
                             // 6 characters from 4, "/a?x=1", and the next line cuts it to "/a".
                             std::string path = buffer->substr(first + 1, second - first - 1);
                             if (const auto query = path.find('?'); query != std::string::npos) path.resize(query);
                             {
                               std::lock_guard lock(m_mutex);
                               // The path is recorded before the reply is sent, so a client that
                               // has its reply will find its request in the list.
                               m_requested.push_back(path);
                             }
                             const auto found = m_files.find(path);
                             auto reply = std::make_shared<std::string>(
                                 found == m_files.end()
                                     ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                                     : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(found->second.size()) +
                                           "\r\nConnection: close\r\n\r\n" + found->second);
                             asio::async_write(*socket, asio::buffer(*reply),
                                               [socket, reply](std::error_code, std::size_t) {
                                                 std::error_code ignored;
                                                 socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                                               });
                           });
  }

  std::map<std::string, std::string> m_files;
  asio::io_context m_io;
  asio::ip::tcp::acceptor m_acceptor;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::string> m_requested;
};
