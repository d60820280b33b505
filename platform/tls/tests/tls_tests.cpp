// The TLS stream against real TLS servers on 127.0.0.1 (tls_test_server.py starts them and hands
// over their ports and a test root through the environment).
#include "platform/tls/client.hpp"
#include "platform/tls/tests/test_servers.hpp"
#include "tools/test-support/bytes.hpp"
#include "tools/test-support/runner.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tls {
namespace {

using tls_test::config_trusting;
using tls_test::Der;
using tls_test::port;

// When handshake_error is set, the other fields keep their defaults. It also carries connect and
// write failures, marked by the prefixes "connect: " and "write: ".
struct Exchange {
  std::string handshake_error;   // empty when the handshake succeeded
  std::string received;          // every byte read
  std::optional<ReadError> end;  // the read error that ended it; none for a read of 0
  bool zero_again = false;       // a read after the 0 gave 0 again
};

// Plays one whole connection: connect, handshake, one request, then reads until the peer ends it.
// The parameters are taken by value so that they live in the coroutine's frame; write_all gets a
// view of request that must hold across its suspensions.
asio::awaitable<Exchange> exchange(std::uint16_t port, SharedClientConfig config, std::string server_name,
                                   std::string request) {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  std::error_code error;
  // This connect blocks instead of suspending; the peer is on the loopback address.
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  if (error) co_return Exchange{.handshake_error = "connect: " + error.message()};

  auto stream = co_await ClientStream::handshake(std::move(socket), std::move(config), std::move(server_name));
  if (!stream) co_return Exchange{.handshake_error = stream.error()};
  Exchange result;
  auto written = co_await stream->write_all(request);
  // Flushed only after a successful write, so written holds the first failure of the two.
  if (written) written = co_await stream->flush();
  if (!written) co_return Exchange{.handshake_error = "write: " + written.error()};

  // Smaller than the 16384 bytes a full TLS record can carry, so such a record takes at least two
  // reads and the stream has to keep the rest in between.
  std::vector<char> buffer(8192);
  for (;;) {
    auto n = co_await stream->read_some(buffer);
    if (!n) {
      // What came before the error stays in received, so a test can check both the data and the
      // way it ended.
      result.end = n.error();
      break;
    }
    if (*n == 0) {
      // The end must be lasting: a further read has to give 0 again. If it gives an error or data,
      // zero_again stays false.
      auto again = co_await stream->read_some(buffer);
      result.zero_again = again && *again == 0;
      break;
    }
    result.received.append(buffer.data(), *n);
  }
  co_return result;
}

Exchange run_exchange(const char* behaviour, SharedClientConfig config, std::string server_name, std::string request) {
  return test_support::run(exchange(port(behaviour), std::move(config), std::move(server_name), std::move(request)),
                           std::chrono::seconds(20));
}

// "Connection: close" asks the server to end the connection after its reply, and that end is what
// stops the read loop in exchange.
std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

// The reply is compared byte for byte, so the headers here must match the server's in text and
// order. For "hello over tls" the length is 14.
std::string framed_reply(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// closing_message shows up as a read of 0, bare_close as a ReadError with unexpected_end set.
enum class Ending { closing_message, bare_close };

struct ExchangeCase {
  const char* what;
  const char* behaviour;
  std::string request;
  std::string received;
  Ending ending;
};

// At 16384 bytes a record at most, the upload of 100,000 bytes needs at least 7 records and the
// big body of 300,000 at least 19. The CUT_AFTER_REPLY reply has no Content-Length, so only the
// way the connection ends can tell a complete body from a cut one.
TEST(TlsStream, CarriesRequestsAndRepliesToTheirEnd) {
  const std::string upload = test_support::byte_pattern(100'000);
  const std::string big = test_support::byte_pattern(tls_test::big_size);
  const ExchangeCase cases[] = {
      {.what = "a small reply", .behaviour = "GOOD", .request = get("/hello"),
       .received = framed_reply("hello over tls"), .ending = Ending::closing_message},
      {.what = "an upload larger than one record",
       .behaviour = "GOOD",
       .request = "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(upload.size()) +
                  "\r\n\r\n" + upload,
       .received = framed_reply(upload), .ending = Ending::closing_message},
      {.what = "a reply larger than one record", .behaviour = "GOOD", .request = get("/big"),
       .received = framed_reply(big), .ending = Ending::closing_message},
      {.what = "a bare close after the reply", .behaviour = "CUT_AFTER_REPLY", .request = get("/big"),
       .received = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, .ending = Ending::bare_close},
      {.what = "a bare close before any byte", .behaviour = "CUT_BEFORE_REPLY", .request = get("/hello"),
       .received = "", .ending = Ending::bare_close},
  };
  for (const ExchangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Exchange result = run_exchange(c.behaviour, config_trusting("TAVIREL_TLS_ROOT"), "localhost", c.request);
    // ASSERT leaves the whole test, so the cases after a failed one do not run.
    ASSERT_EQ(result.handshake_error, "");
    // A plain comparison inside EXPECT_TRUE keeps hundreds of kilobytes out of the failure output;
    // the size is printed instead.
    EXPECT_TRUE(result.received == c.received) << result.received.size() << " bytes came";
    if (c.ending == Ending::closing_message) {
      // The streamed text is evaluated only when the check fails, and then end holds a value.
      EXPECT_FALSE(result.end) << result.end->text;
      EXPECT_TRUE(result.zero_again);
    } else {
      ASSERT_TRUE(result.end);
      EXPECT_TRUE(result.end->unexpected_end) << result.end->text;
      EXPECT_NE(result.end->text, "");
    }
  }
}

struct Refusal {
  const char* what;
  const char* behaviour;
  const char* root;
  const char* server_name;
  const char* error;  // nullptr: any error
};

// The first three cases fail in the certificate check, whose texts are fixed and compared in full.
// A missing intermediate leaves a partial chain, hence the same text as for an unlisted root. The
// last server shares no protocol with the credential, which offers TLS 1.2 and up, so its error is
// only required not to be empty.
TEST(TlsStream, RefusesServersItCannotTrust) {
  const Refusal cases[] = {
      {.what = "root not in the list", .behaviour = "GOOD", .root = "TAVIREL_TLS_OTHER_ROOT",
       .server_name = "localhost", .error = "invalid peer certificate: unknown issuer"},
      {.what = "wrong host name", .behaviour = "GOOD", .root = "TAVIREL_TLS_ROOT", .server_name = "tavirel.example",
       .error = "invalid peer certificate: not valid for name"},
      {.what = "no intermediate sent", .behaviour = "LEAF_ONLY", .root = "TAVIREL_TLS_ROOT",
       .server_name = "localhost", .error = "invalid peer certificate: unknown issuer"},
      {.what = "TLS 1.1 at most", .behaviour = "OLD_PROTOCOL", .root = "TAVIREL_TLS_ROOT",
       .server_name = "localhost", .error = nullptr},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const Exchange result = run_exchange(c.behaviour, config_trusting(c.root), c.server_name, get("/hello"));
    if (c.error != nullptr) {
      EXPECT_EQ(result.handshake_error, c.error);
    } else {
      EXPECT_NE(result.handshake_error, "");
    }
    EXPECT_EQ(result.received, "");
  }
}

// The built-in list holds the web's roots and nothing else: a server whose root is not among them
// is refused.
TEST(BuiltinRoots, RefuseAServerOfARootNotInTheList) {
  const auto roots = builtin_roots();
  ASSERT_TRUE(roots) << roots.error();
  // An almost empty list would also refuse the server below, so the count shows that the list was
  // really parsed.
  EXPECT_GT(roots->size(), 100u);
  const auto config = builtin_client_config();
  ASSERT_TRUE(config) << config.error();
  const Exchange result = run_exchange("GOOD", *config, "localhost", get("/hello"));
  EXPECT_EQ(result.handshake_error, "invalid peer certificate: unknown issuer");
  EXPECT_EQ(result.received, "");
}

TEST(ClientConfig, RefusesAnUnreadableRoot) {
  // The outer header is right, a sequence of 3 bytes, but inside it a boolean claims 2 bytes where
  // only one follows.
  auto config = make_client_config({Der{0x30, 0x03, 0x01, 0x02, 0x03}});
  ASSERT_FALSE(config);
  // Only the prefix is fixed; the system's own words follow it.
  EXPECT_TRUE(config.error().starts_with("a root certificate cannot be read: ")) << config.error();
}

} // namespace
} // namespace tls
