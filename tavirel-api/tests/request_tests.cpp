// The whole-reply request against scripted servers on 127.0.0.1.
#include "platform/win/error.hpp"
#include "tavirel-api/src/lib.hpp"
#include "tavirel-api/src/steps.hpp"
#include "tools/test-support/http_server.hpp"
#include "tools/test-support/runner.hpp"

#include <gtest/gtest.h>

#include <winerror.h>

namespace api {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace test_support;

constexpr std::string_view agent = "TavirelPS5-Setup/0.0.1";

ApiClient client_for(std::string_view url) {
  auto client = ApiClient::from_url(url, agent);
  EXPECT_TRUE(client) << client.error();
  return std::move(client).value();
}

// Runs the request to its end before returning, so the local client outlives the coroutine that
// uses it.
std::expected<Reply, std::string> get(const HttpServer& server, std::string path = "/x",
                                      std::vector<Header> headers = {}) {
  const ApiClient client = client_for(server.url());
  return run(client.get(std::move(path), std::move(headers)));
}

// Calls the step below the client's own methods, because that is where a test can choose the
// deadline.
std::expected<Reply, std::string> get_within(const HttpServer& server, steps::Duration timeout) {
  const ApiClient client = client_for(server.url());
  return run(steps::request_within(client, "GET", "/x", std::nullopt, {}, timeout));
}

// Sends the reply and then runs out of steps, which closes the connection. Tests of cut or
// unframed replies depend on that close; a script that ends in HoldOpen keeps the connection open
// instead.
Script replying(std::string reply) { return Script{.steps = {Send{std::move(reply)}}}; }

// from_url trims blanks around the address and drops the slash at the end of the path. A port is
// left out of the Host header only when it is the scheme's default: https on 443 gives "h", while
// http on 443 must keep "h:443".
TEST(Client, BuildsItsTlsConfigurationForHttpsOnly) {
  const auto secure = ApiClient::from_url("  https://h/ps5/  ", agent);
  ASSERT_TRUE(secure) << secure.error();
  EXPECT_EQ(secure->host(), "h");
  EXPECT_EQ(secure->port(), 443);
  EXPECT_TRUE(secure->use_tls());
  EXPECT_EQ(secure->base_path(), "/ps5");
  EXPECT_EQ(secure->user_agent(), agent);
  // The TLS configuration doubles as a sign of the scheme: set for https, null for plain http.
  EXPECT_NE(secure->tls_config(), nullptr);
  EXPECT_EQ(secure->host_header(), "h");

  const auto plain = ApiClient::from_url("http://h:443/x", agent);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->tls_config(), nullptr);
  EXPECT_EQ(plain->host_header(), "h:443");

  EXPECT_EQ(ApiClient::from_url("HTTPS://h", agent).error(), R"("HTTPS://h" is not an http or https address)");
  EXPECT_EQ(ApiClient::from_url("https://h:x", agent).error(), R"("https://h:x" has no usable port)");
}

TEST(Request, SendsItsHeadersInOrder) {
  HttpServer server(replying("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  // The base path's last slash is dropped, so joining it with "/version.json" gives no double
  // slash.
  const ApiClient client = client_for(server.url("/feed/ps5/"));
  const auto reply = run(client.get("/version.json?t=17"));
  ASSERT_TRUE(reply) << reply.error();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // Comparing against a list of one also proves that the client sent a single request.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /feed/ps5/version.json?t=17 HTTP/1.1\r\nHost: " + host +
                                                        "\r\nUser-Agent: TavirelPS5-Setup/0.0.1\r\n"
                                                        "Connection: close\r\nAccept: application/json\r\n\r\n"});
}

// The caller's ACCEPT replaces the default header, so no second Accept appears. Keys are sorted,
// and {"n":1,"name":"a b"} is 20 bytes, the stated Content-Length.
TEST(Request, SendsAJsonBodyAndTheCallersHeaders) {
  HttpServer server(replying("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"));
  const ApiClient client = client_for(server.url());
  const auto reply = run(client.request("POST", "/items", nlohmann::json{{"name", "a b"}, {"n", 1}},
                                        {{"ACCEPT", "text/plain"}, {"X-Trace", "7"}}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->head.status, 201);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(server.requests(), std::vector<std::string>{"POST /items HTTP/1.1\r\nHost: " + host +
                                                        "\r\nUser-Agent: TavirelPS5-Setup/0.0.1\r\nConnection: close\r\n"
                                                        "Content-Type: application/json\r\nContent-Length: 20\r\n"
                                                        "ACCEPT: text/plain\r\nX-Trace: 7\r\n\r\n"
                                                        "{\"n\":1,\"name\":\"a b\"}"});
}

struct ReplyCase {
  std::string name;
  Script script;
  std::uint16_t status = 200;
  std::string body;
};

// The rows with HoldOpen prove that the client stops by itself once the framing says the reply is
// whole. The rows without a length or with trailers end through the close, because the
// completeness check does not hold for them. The small pieces split status line, size lines and
// line ends across sends.
TEST(Request, DecodesEveryBodyForm) {
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const ReplyCase cases[] = {
      {.name = "Content-Length cuts extra bytes",
       .script = replying("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world"),
       .body = "hello"},
      {.name = "chunked with extensions, without waiting for the close",
       .script = {.steps = {Send{chunked_head + "5;x=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"}, HoldOpen{}}},
       .body = "hello world"},
      {.name = "chunked with trailers, ended by the close",
       .script = replying(chunked_head + "3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"),
       .body = "abc"},
      {.name = "chunked wins over Content-Length",
       .script = replying("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n0\r\n\r\n"),
       .body = "hello"},
      {.name = "read until the close",
       .script = {.steps = {Send{"HTTP/1.1 200 OK\r\n\r\nfirst "}, Pause{50ms}, Send{"second"}}},
       .body = "first second"},
      {.name = "a 404 is a reply",
       .script = replying("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n"
                          "{\"error\":\"gone\"}\n"),
       .status = 404,
       .body = "{\"error\":\"gone\"}\n"},
      {.name = "Content-Length in small pieces",
       .script = {.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"}, HoldOpen{}},
                  .piece_max = 3},
       .body = "hello world"},
      {.name = "chunked in small pieces",
       .script = {.steps = {Send{chunked_head + "5\r\nhello\r\n1;e\r\n \r\n5\r\nworld\r\n0\r\n\r\n"}, HoldOpen{}},
                  .piece_max = 4},
       .body = "hello world"},
  };
  for (const auto& c : cases) {
    HttpServer server(c.script);
    // The deadline turns a client that waits for a close that does not come into a failed row
    // instead of a long stall.
    const auto reply = get_within(server, 5s);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->head.status, c.status) << c.name;
    EXPECT_EQ(reply->body, c.body) << c.name;
  }
}

// The cap counts the whole reply, headers included, not just the body.
TEST(Request, TakesARepliesOfUpToOneMebibyte) {
  constexpr std::size_t cap = 1'048'576;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ";
  // Subtracts 4 bytes for the blank line and 7 for the digits of the length. For the cap, 1048576
  // - 33 - 4 - 7 = 1048532, which does have seven digits. The sum is exact only while the body
  // length stays between 1000000 and 9999999.
  const auto reply_of_size = [&](std::size_t total) {
    // The body fills the rest; its length's digits count as well.
    std::size_t body = total - head.size() - 4 - 7;
    return head + std::to_string(body) + "\r\n\r\n" + std::string(body, 'x');
  };
  // Checks the arithmetic above first, since an off-by-one there would make the boundary tests
  // below meaningless.
  ASSERT_EQ(reply_of_size(cap).size(), cap);
  {
    HttpServer server(replying(reply_of_size(cap)));
    const auto reply = get(server);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->body.size(), cap - head.size() - 4 - 7);
  }
  {
    // The read that passes the cap also completes the reply: still too large.
    HttpServer server(replying(reply_of_size(cap + 1)));
    EXPECT_EQ(get(server).error(), "the reply is too large");
  }
  {
    // Without a length the client would read until the close, so the cap is what bounds the memory
    // such a reply can take.
    HttpServer server(replying("HTTP/1.1 200 OK\r\n\r\n" + std::string(cap + 100, 'y')));
    EXPECT_EQ(get(server).error(), "the reply is too large");
  }
}

// Each server closes after its bytes, so the client has read everything there is when it decodes.
// The messages are the decoder's own, passed on without a prefix.
TEST(Request, NamesWhatIsWrongWithTheReply) {
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    Script script;
    std::string error;
  } cases[] = {
      {.script = replying("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"), .error = "the reply's headers never ended"},
      {.script = replying(""), .error = "the reply's headers never ended"},
      {.script = replying("SSH-2.0-OpenSSH\r\n\r\n"), .error = R"(not an HTTP reply: "SSH-2.0-OpenSSH")"},
      {.script = replying(chunked_head + "zz\r\n"), .error = R"(a chunk size of "zz")"},
      {.script = replying(chunked_head + "\r\n"), .error = R"(a chunk size of "")"},
      {.script = replying(chunked_head + "5\r\nhel"), .error = "a chunk was cut"},
      {.script = replying(chunked_head + "5\r\nhello"), .error = "a chunk end was cut"},
      {.script = replying(chunked_head + "5\r\nhello\r\n"), .error = "a chunk size line was cut"},
      {.script = replying("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello"),
       .error = "the reply is shorter than it said"},
  };
  for (const auto& c : cases) {
    HttpServer server(c.script);
    const auto reply = get(server);
    ASSERT_FALSE(reply) << c.error;
    EXPECT_EQ(reply.error(), c.error);
  }
}

// The message gives the deadline in whole seconds, so 300 ms reads as "0 s" and 1 s as "1 s".
TEST(Request, GivesUpAtTheDeadline) {
  {
    // No length and no close: only the deadline ends it.
    HttpServer server({.steps = {Send{"HTTP/1.1 200 OK\r\n\r\npartial"}, HoldOpen{}}});
    // The bytes that did arrive are discarded: without a length or a close, nothing shows that
    // "partial" is the whole body.
    EXPECT_EQ(get_within(server, 300ms).error(), "no reply in 0 s");
  }
  {
    // The handshake is part of the exchange: a server that never answers TLS runs it out.
    HttpServer server({.steps = {HoldOpen{}}});
    const ApiClient client = client_for("https://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(run(steps::request_within(client, "GET", "/x", std::nullopt, {}, 300ms)).error(), "no reply in 0 s");
  }
  {
    HttpServer server({.steps = {HoldOpen{}}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(get_within(server, 1s).error(), "no reply in 1 s");
    // The bound is loose so that a slow machine does not fail the test, yet tight enough to show
    // that the one-second deadline ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST(Request, ReportsARefusedConnection) {
  const std::uint16_t port = unused_port();
  const ApiClient client = client_for("http://127.0.0.1:" + std::to_string(port));
  // The system's text is looked up instead of written out, so the test does not depend on its
  // wording. The prefix names the host without its port.
  EXPECT_EQ(run(client.get("/x")).error(), "cannot connect to 127.0.0.1: " + win::os_error_text(WSAECONNREFUSED));
}

// The brackets belong to the address syntax: the connection has to go to ::1, while the Host
// header must keep them to set the address apart from the port.
TEST(Request, ReachesABracketedIpv6Host) {
  HttpServer server(replying("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"), "::1");
  const ApiClient client = client_for("http://[::1]:" + std::to_string(server.port()));
  const auto reply = run(client.get("/x"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, "v6");
  EXPECT_TRUE(server.requests().at(0).find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n") !=
              std::string::npos);
}

TEST(Request, NeedsAUsableTlsServerName) {
  // This server stays silent, so the error below can only come from the client's own check of the
  // name.
  HttpServer server({.steps = {HoldOpen{}}});
  // Resolves to 127.0.0.1, but is neither a DNS name nor an address literal.
  // The check comes before any TLS configuration is used.
  const auto client = ApiClient::from_url("https://127.1:" + std::to_string(server.port()), agent, nullptr).value();
  EXPECT_EQ(run(client.get("/x")).error(), "invalid dns name");
}

} // namespace
} // namespace api
