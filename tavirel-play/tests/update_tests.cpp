/*
 * Runs check_feed against a local HTTP server whose two answers, the manifest and its signature,
 * are scripted by each test. feed turns the scripted answers into a request handler, run_check
 * drives the check to its result, and the server's record of requests shows what was really sent.
 * The tests cover a good feed, wrong statuses, a body changed after signing, and addresses that
 * lead to no HTTP answer at all.
 */
#include "tavirel-play/src/update.hpp"

#include "tavirel-play/tests/feed_test_support.hpp"
#include "tools/test-support/http_server.hpp"
#include "tools/test-support/runner.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace play {
namespace {

using namespace feed_test;
using test_support::HttpServer;
using test_support::request_header;
using test_support::request_line;

// The status defaults to 200, so a test of a working feed gives only the body.
struct Answer {
  int status = 200;
  std::string body;
};

// A feed on 127.0.0.1: answers GET /ps5/version.json and /ps5/version.json.sig (with any query)
// with the scripted answers, anything else with 404.
test_support::Answer feed(Answer manifest, Answer signature) {
  // Captured by copy, because the handler is called after feed has returned and its parameters are
  // gone.
  return [=](std::string_view request) {
    const std::string_view path = test_support::request_path(request);
    const Answer& scripted = path == "/ps5/version.json"       ? manifest
                             : path == "/ps5/version.json.sig" ? signature
                                                               : Answer{.status = 404, .body = "{}"};
    return test_support::reply(scripted.status, scripted.body);
  };
}

std::string feed_url(const HttpServer& server) { return server.url("/ps5"); }

std::expected<Manifest, std::string> run_check(std::string url) {
  return test_support::run(check_feed(std::move(url)), std::chrono::seconds(30));
}

// Wall-clock time, because it is compared with the stamp in the request; a steady clock counts
// from another starting point.
std::uint64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(CheckFeed, FetchesVerifiesAndReadsTheFeed) {
  // A base address with or without the final slash must lead to the same request path, without a
  // doubled slash.
  for (const std::string_view suffix : {"/ps5", "/ps5/"}) {
    const std::string body = fixture_manifest();
    // The signature is served with a line break after it, as a text file would have, and must
    // still verify.
    const HttpServer server(feed({.body = body}, {.body = fixture_signature(0) + "\n"}));
    const std::uint64_t before = now_ms();
    const auto result = run_check(server.url(suffix));
    const std::uint64_t after = now_ms();

    ASSERT_TRUE(result) << result.error();
    // The text has to come back byte for byte, since the signature covers exactly these bytes.
    EXPECT_EQ(result->raw_json, body);
    EXPECT_EQ(result->version, "1.4.0");
    EXPECT_EQ(result->min_version, "1.0");
    EXPECT_EQ(result->notes, "Signed test feed");
    ASSERT_EQ(result->files.size(), 2u);
    EXPECT_EQ(result->files[0].name, "TavirelPS5.exe");
    EXPECT_EQ(result->files[1].sha256, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
    EXPECT_TRUE(result->files[1].optional);

    // Both requests carry one stamp, taken during the check, and the setup's user agent.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string first(request_line(requests[0]));
    ASSERT_TRUE(first.starts_with("GET /ps5/version.json?t=") && first.ends_with(" HTTP/1.1")) << first;
    // "GET /ps5/version.json?t=" is 24 characters and " HTTP/1.1" is 9; what lies between them is
    // the stamp.
    const std::string stamp = first.substr(24, first.size() - 24 - 9);
    EXPECT_EQ(request_line(requests[1]), "GET /ps5/version.json.sig?t=" + stamp + " HTTP/1.1");
    // Stops here on an empty stamp, before its first character is read and std::stoull would
    // throw.
    ASSERT_FALSE(stamp.empty());
    EXPECT_NE(stamp[0], '0');
    // The two clock readings around run_check bracket the stamp, so a fixed or reused value fails.
    EXPECT_GE(std::stoull(stamp), before);
    EXPECT_LE(std::stoull(stamp), after);
    for (const auto& request : requests) {
      EXPECT_EQ(request_header(request, "User-Agent"), "TavirelPS5/0.0.1 (Windows)");
      EXPECT_EQ(request_header(request, "Host"), "127.0.0.1:" + std::to_string(server.port()));
    }
  }
}

TEST(CheckFeed, JudgesBothStatusesAfterBothRequests) {
  // The body and signature served are a good pair, so only the statuses can cause the refusal. 204
  // is a success code in HTTP, yet it is refused as well: only 200 counts.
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
    const HttpServer server(feed({.status = c.manifest, .body = fixture_manifest()},
                                 {.status = c.signature, .body = fixture_signature(0)}));
    const auto result = run_check(feed_url(server));
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
    // Two requests even when the manifest's own answer is already bad, which is how the error can
    // name both statuses.
    EXPECT_EQ(server.requests().size(), 2u) << c.error;
  }
}

TEST(CheckFeed, RefusesABodyThatTheSignatureDoesNotCover) {
  std::string body = fixture_manifest();
  const std::size_t version = body.find("1.4.0");
  ASSERT_NE(version, std::string::npos);
  // "1.4.0" becomes "9.4.0" inside its quotes, so the text keeps its form and length and only the
  // signature gives the change away.
  body[version] = '9';
  const HttpServer server(feed({.body = body}, {.body = fixture_signature(0)}));
  const auto result = run_check(feed_url(server));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the manifest's signature does not match");
}

TEST(CheckFeed, PassesTheClientsTextOn) {
  const auto unreachable = run_check("http://127.0.0.1:" + std::to_string(test_support::unused_port()) + "/ps5");
  ASSERT_FALSE(unreachable);
  // Only the start is compared, because the rest of the message is the reason for the failed
  // connection.
  EXPECT_TRUE(unreachable.error().starts_with("cannot connect to 127.0.0.1: ")) << unreachable.error();

  // No server is needed: the address is refused for its scheme, and that message must arrive
  // unchanged.
  const auto not_http = run_check("ftp://h/ps5");
  ASSERT_FALSE(not_http);
  EXPECT_EQ(not_http.error(), "\"ftp://h/ps5\" is not an http or https address");
}

} // namespace
} // namespace play
