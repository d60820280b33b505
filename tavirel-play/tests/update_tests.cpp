#include "tavirel-play/src/update.hpp"

#include "tavirel-play/tests/feed_test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace play {
namespace {

using namespace feed_test;
using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Answer {
  int status = 200;
  std::string body;
};

struct SeenRequest {
  std::string request_line;
  std::string host;
  std::string user_agent;
};

// A feed on 127.0.0.1: answers GET /ps5/version.json and /ps5/version.json.sig (with any query)
// with the scripted answers, anything else with 404, one connection at a time, and writes down
// what it was asked.
class FeedServer {
public:
  FeedServer(asio::io_context& io, Answer manifest, Answer signature)
      : m_acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        m_port(m_acceptor.local_endpoint().port()),
        m_manifest(std::move(manifest)),
        m_signature(std::move(signature)) {
    // The accept loop ends with stop(), after which the test's io_context runs out of work.
    asio::co_spawn(io, serve(), asio::detached);
  }

  std::uint16_t port() const { return m_port; }
  const std::vector<SeenRequest>& requests() const { return m_requests; }

  // Ends the accept loop; a reply being written still finishes.
  void stop() {
    std::error_code ignored;
    m_acceptor.close(ignored);
  }

private:
  asio::awaitable<void> serve() {
    while (true) {
      auto [error, socket] = co_await m_acceptor.async_accept(use_tuple);
      if (error) co_return;
      co_await answer(std::move(socket));
    }
  }

  asio::awaitable<void> answer(tcp::socket socket) {
    std::string head;
    auto [error, length] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head, 64 * 1024), "\r\n\r\n",
                                                           use_tuple);
    if (error) co_return;
    head.resize(length);
    SeenRequest seen{.request_line = head.substr(0, head.find("\r\n"))};
    for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
      const std::size_t end = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, end - at - 2);
      if (line.starts_with("Host: ")) seen.host = line.substr(6);
      if (line.starts_with("User-Agent: ")) seen.user_agent = line.substr(12);
      at = end;
    }
    const std::string target = seen.request_line.substr(4, seen.request_line.rfind(' ') - 4);
    const std::string path = target.substr(0, target.find('?'));
    m_requests.push_back(std::move(seen));

    const Answer& scripted = path == "/ps5/version.json"       ? m_manifest
                             : path == "/ps5/version.json.sig" ? m_signature
                                                               : m_not_found;
    const std::string reply = "HTTP/1.1 " + std::to_string(scripted.status) + " Scripted\r\nContent-Length: " +
                              std::to_string(scripted.body.size()) + "\r\nConnection: close\r\n\r\n" + scripted.body;
    co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  }

  tcp::acceptor m_acceptor;
  std::uint16_t m_port;
  Answer m_manifest, m_signature;
  Answer m_not_found{.status = 404, .body = "{}"};
  std::vector<SeenRequest> m_requests;
};

// Runs the check, then lets the server finish: the io_context ends when no work is left, so
// nothing is torn down with a socket operation still under way.
std::expected<Manifest, std::string> run_check(asio::io_context& io, std::string feed_url, FeedServer* server = nullptr) {
  std::optional<std::expected<Manifest, std::string>> result;
  asio::co_spawn(io, check_feed(std::move(feed_url)), [&](std::exception_ptr, std::expected<Manifest, std::string> r) {
    result = std::move(r);
    if (server != nullptr) server->stop();
  });
  io.run_for(std::chrono::seconds(30));
  if (!result) return std::unexpected("the check did not finish");
  return std::move(*result);
}

std::uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(CheckFeed, FetchesVerifiesAndReadsTheFeed) {
  for (const std::string_view suffix : {"/ps5", "/ps5/"}) {
    asio::io_context io;
    const std::string body = fixture_manifest();
    FeedServer server(io, {.body = body}, {.body = fixture_signature(0) + "\n"});
    const std::uint64_t before = now_ms();
    const auto result =
        run_check(io, "http://127.0.0.1:" + std::to_string(server.port()) + std::string(suffix), &server);
    const std::uint64_t after = now_ms();

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->raw_json, body);
    EXPECT_EQ(result->version, "1.4.0");
    EXPECT_EQ(result->min_version, "1.0");
    EXPECT_EQ(result->notes, "Signed test feed");
    ASSERT_EQ(result->files.size(), 2u);
    EXPECT_EQ(result->files[0].name, "TavirelPS5.exe");
    EXPECT_EQ(result->files[1].sha256, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
    EXPECT_TRUE(result->files[1].optional);

    // Both requests carry one stamp, taken during the check, and the setup's user agent.
    const auto& requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& first = requests[0].request_line;
    ASSERT_TRUE(first.starts_with("GET /ps5/version.json?t=") && first.ends_with(" HTTP/1.1")) << first;
    const std::string stamp = first.substr(24, first.size() - 24 - 9);
    EXPECT_EQ(requests[1].request_line, "GET /ps5/version.json.sig?t=" + stamp + " HTTP/1.1");
    ASSERT_FALSE(stamp.empty());
    EXPECT_NE(stamp[0], '0');
    EXPECT_GE(std::stoull(stamp), before);
    EXPECT_LE(std::stoull(stamp), after);
    for (const auto& request : requests) {
      EXPECT_EQ(request.user_agent, "TavirelPS5/0.0.1 (Windows)");
      EXPECT_EQ(request.host, "127.0.0.1:" + std::to_string(server.port()));
    }
  }
}

TEST(CheckFeed, JudgesBothStatusesAfterBothRequests) {
  const struct {
    int manifest, signature;
    std::string error;
  } cases[] = {
      {200, 404, "the feed answered 200 and 404"},
      {404, 200, "the feed answered 404 and 200"},
      {500, 503, "the feed answered 500 and 503"},
      {204, 200, "the feed answered 204 and 200"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    FeedServer server(io, {.status = c.manifest, .body = fixture_manifest()},
                      {.status = c.signature, .body = fixture_signature(0)});
    const auto result = run_check(io, "http://127.0.0.1:" + std::to_string(server.port()) + "/ps5", &server);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(server.requests().size(), 2u) << c.error;
  }
}

TEST(CheckFeed, RefusesABodyThatTheSignatureDoesNotCover) {
  asio::io_context io;
  std::string body = fixture_manifest();
  const std::size_t version = body.find("1.4.0");
  ASSERT_NE(version, std::string::npos);
  body[version] = '9';
  FeedServer server(io, {.body = body}, {.body = fixture_signature(0)});
  const auto result = run_check(io, "http://127.0.0.1:" + std::to_string(server.port()) + "/ps5", &server);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the manifest's signature does not match");
}

TEST(CheckFeed, PassesTheClientsTextOn) {
  asio::io_context io;
  std::uint16_t closed_port = 0;
  {
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = probe.local_endpoint().port();
  }
  const auto unreachable = run_check(io, "http://127.0.0.1:" + std::to_string(closed_port) + "/ps5");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("cannot connect to 127.0.0.1: ")) << unreachable.error();

  io.restart();
  const auto not_http = run_check(io, "ftp://h/ps5");
  ASSERT_FALSE(not_http);
  EXPECT_EQ(not_http.error(), "\"ftp://h/ps5\" is not an http or https address");
}

} // namespace
} // namespace play
