// The TLS stream against real TLS servers on 127.0.0.1 (tls_test_server.py starts them and hands
// over their ports and a test root through the environment).
#include "platform/tls/client.hpp"
#include "platform/tls/tests/test_servers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using tls_test::config_trusting;
using tls_test::Der;
using tls_test::port;
using tls_test::read_der;

template <typename T>
std::optional<T> run(asio::awaitable<T> task) {
  return tls_test::run(std::move(task), std::chrono::seconds(20));
}

struct Exchange {
  std::string handshake_error;        // empty when the handshake succeeded
  std::string received;               // every byte read
  std::optional<tls::ReadError> end;  // the read error that ended it; none for a read of 0
  bool zero_again = false;            // a read after the 0 gave 0 again
};

asio::awaitable<Exchange> exchange(std::uint16_t port, tls::SharedClientConfig config, std::string server_name,
                                   std::string request) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  std::error_code error;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  if (error) co_return Exchange{.handshake_error = "connect: " + error.message()};

  auto stream = co_await tls::ClientStream::handshake(std::move(socket), std::move(config), std::move(server_name));
  if (!stream) co_return Exchange{.handshake_error = stream.error()};
  Exchange result;
  auto written = co_await stream->write_all(request);
  if (written) written = co_await stream->flush();
  if (!written) co_return Exchange{.handshake_error = "write: " + written.error()};

  std::vector<char> buffer(8192);
  for (;;) {
    auto n = co_await stream->read_some(buffer);
    if (!n) {
      result.end = n.error();
      break;
    }
    if (*n == 0) {
      auto again = co_await stream->read_some(buffer);
      result.zero_again = again && *again == 0;
      break;
    }
    result.received.append(buffer.data(), *n);
  }
  co_return result;
}

std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

std::string framed_reply(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(TlsStream, AnswersARequestAndEndsWithTheClosingMessage) {
  auto result = run(exchange(port("GOOD"), config_trusting("TAVIREL_TLS_ROOT"), "localhost", get("/hello")));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->handshake_error, "");
  EXPECT_EQ(result->received, framed_reply("hello over tls"));
  EXPECT_FALSE(result->end) << result->end->text;
  EXPECT_TRUE(result->zero_again);
}

TEST(TlsStream, CarriesDataLargerThanOneRecordBothWays) {
  const std::string upload = pattern(100'000);
  const std::string request = "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                              std::to_string(upload.size()) + "\r\n\r\n" + upload;
  auto echo = run(exchange(port("GOOD"), config_trusting("TAVIREL_TLS_ROOT"), "localhost", request));
  ASSERT_TRUE(echo);
  ASSERT_EQ(echo->handshake_error, "");
  EXPECT_TRUE(echo->received == framed_reply(upload)) << echo->received.size() << " bytes came";

  auto big = run(exchange(port("GOOD"), config_trusting("TAVIREL_TLS_ROOT"), "localhost", get("/big")));
  ASSERT_TRUE(big);
  ASSERT_EQ(big->handshake_error, "");
  EXPECT_TRUE(big->received == framed_reply(tls_test::big_body())) << big->received.size() << " bytes came";
  EXPECT_FALSE(big->end);
}

struct Refusal {
  const char* what;
  const char* behaviour;
  const char* root;  // nullptr: the built-in list
  const char* server_name;
  const char* error;  // nullptr: any error
};

TEST(TlsStream, RefusesServersItCannotTrust) {
  const Refusal cases[] = {
      {.what = "root not in the list", .behaviour = "GOOD", .root = "TAVIREL_TLS_OTHER_ROOT",
       .server_name = "localhost", .error = "invalid peer certificate: unknown issuer"},
      {.what = "built-in list", .behaviour = "GOOD", .root = nullptr, .server_name = "localhost",
       .error = "invalid peer certificate: unknown issuer"},
      {.what = "wrong host name", .behaviour = "GOOD", .root = "TAVIREL_TLS_ROOT", .server_name = "tavirel.example",
       .error = "invalid peer certificate: not valid for name"},
      {.what = "no intermediate sent", .behaviour = "LEAF_ONLY", .root = "TAVIREL_TLS_ROOT",
       .server_name = "localhost", .error = "invalid peer certificate: unknown issuer"},
      {.what = "TLS 1.1 at most", .behaviour = "OLD_PROTOCOL", .root = "TAVIREL_TLS_ROOT",
       .server_name = "localhost", .error = nullptr},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    tls::SharedClientConfig config;
    if (c.root != nullptr) {
      config = config_trusting(c.root);
    } else {
      auto builtin = tls::builtin_client_config();
      ASSERT_TRUE(builtin) << builtin.error();
      config = *builtin;
    }
    auto result = run(exchange(port(c.behaviour), config, c.server_name, get("/hello")));
    ASSERT_TRUE(result);
    if (c.error != nullptr) {
      EXPECT_EQ(result->handshake_error, c.error);
    } else {
      EXPECT_NE(result->handshake_error, "");
    }
    EXPECT_EQ(result->received, "");
  }
}

TEST(TlsStream, ABareCloseAfterTheReplyIsAnUnexpectedEndAfterItsBytes) {
  auto result = run(exchange(port("CUT_AFTER_REPLY"), config_trusting("TAVIREL_TLS_ROOT"), "localhost", get("/big")));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->handshake_error, "");
  EXPECT_TRUE(result->received == "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + tls_test::big_body())
      << result->received.size() << " bytes came";
  ASSERT_TRUE(result->end);
  EXPECT_TRUE(result->end->unexpected_end) << result->end->text;
  EXPECT_NE(result->end->text, "");
}

TEST(TlsStream, ABareCloseBeforeAnyByteIsAnUnexpectedEnd) {
  auto result =
      run(exchange(port("CUT_BEFORE_REPLY"), config_trusting("TAVIREL_TLS_ROOT"), "localhost", get("/hello")));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->handshake_error, "");
  EXPECT_EQ(result->received, "");
  ASSERT_TRUE(result->end);
  EXPECT_TRUE(result->end->unexpected_end) << result->end->text;
}

TEST(BuiltinRoots, HoldTheWebRootsAndNoTestRoot) {
  auto roots = tls::builtin_roots();
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_GT(roots->size(), 100u);
  const Der test_root = read_der("TAVIREL_TLS_ROOT");
  for (const Der& root : *roots) EXPECT_NE(root, test_root);
  auto config = tls::builtin_client_config();
  EXPECT_TRUE(config) << config.error();
}

TEST(ClientConfig, RefusesAnUnreadableRoot) {
  auto config = tls::make_client_config({Der{0x30, 0x03, 0x01, 0x02, 0x03}});
  ASSERT_FALSE(config);
  EXPECT_TRUE(config.error().starts_with("a root certificate cannot be read: ")) << config.error();
}

} // namespace
