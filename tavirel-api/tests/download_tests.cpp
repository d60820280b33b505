// The streaming download against scripted servers on 127.0.0.1.
#include "platform/win/error.hpp"
#include "platform/base/utf.hpp"
#include "tavirel-api/src/lib.hpp"
#include "tavirel-api/src/steps.hpp"
#include "tools/test-support/bytes.hpp"
#include "tools/test-support/http_server.hpp"
#include "tools/test-support/runner.hpp"

#include <gtest/gtest.h>

#include <winerror.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

constexpr std::string_view agent = "TavirelPS5-Setup/0.0.1";
// Ends with the blank line, so a test appends its chunk framing directly.
const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// Each test works in a temporary folder named after itself, so tests of this fixture do not touch
// each other's files. The progress list is shared by all downloads within one test.
class Download : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_folder = fs::temp_directory_path() / ("tavirel-api-" + std::string(test->name()));
    // Clears what an interrupted earlier run may have left, which would otherwise upset the checks
    // that no file was created. A folder that does not exist is no error for remove_all.
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder); }

  fs::path destination() const { return m_folder / "a.dll.part"; }

  // A missing file reads as an empty string here, so tests that care about the difference ask
  // fs::exists as well.
  std::string written() const {
    std::ifstream file(destination(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // Downloads from the server with short time-outs, noting every progress call.
  std::expected<std::uint64_t, std::string> download(const HttpServer& server, std::string url_path = "/a.dll",
                                                     steps::Duration read_timeout = 2s) {
    // The URL's path becomes the client's base path, and the empty path passed below adds nothing
    // to it.
    const auto client = ApiClient::from_url(server.url(url_path), agent);
    EXPECT_TRUE(client) << client.error();
    return run(steps::download_within(
        *client, "", destination(), [this](std::uint64_t n) { progress.push_back(n); },
        {.connect = 2s, .handshake = 2s, .read = read_timeout}));
  }

  std::vector<std::uint64_t> progress;

private:
  fs::path m_folder;
};

TEST_F(Download, AsksForTheFilesPath) {
  // The five body bytes are sent together with the head, and the test expects them as a single
  // piece with one progress call.
  HttpServer server({.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}}});
  const auto client = ApiClient::from_url(server.url("/files/a.dll"), agent).value();
  // Goes through the public download and so uses the fixed time-outs, unlike the fixture's helper.
  const auto result = run(client.download("", destination(), [this](std::uint64_t n) { progress.push_back(n); }));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 5u);
  EXPECT_EQ(written(), "hello");
  EXPECT_EQ(progress, std::vector<std::uint64_t>{5});
  // Compares the request byte for byte. The test server's port is not 80, so the Host line has to
  // carry it, and the empty request path must not add a slash.
  EXPECT_EQ(server.requests(),
            std::vector<std::string>{"GET /files/a.dll HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                     "\r\nUser-Agent: TavirelPS5-Setup/0.0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n"});
}

// One server script and the exact bytes the file must hold after it.
struct BodyCase {
  std::string name;
  Script script;
  std::string body;
};

TEST_F(Download, WritesEveryBodyForm) {
  // Cases with HoldOpen prove that the download ends by its framing, not by the close. Sizes "A"
  // and "a" both mean ten bytes, giving 20 in all. In the small-piece chunked case, the chunk of
  // size 1 is the space between the words: 5 + 1 + 5 = 11 bytes.
  const BodyCase cases[] = {
      {.name = "Content-Length leaves extra bytes out",
       .script = {.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world"}, HoldOpen{}}},
       .body = "hello"},
      {.name = "read to the close",
       .script = {.steps = {Send{"HTTP/1.1 200 OK\r\n\r\nfirst "}, Pause{50ms}, Send{"second"}}},
       .body = "first second"},
      {.name = "chunked",
       .script = {.steps = {Send{chunked_head + "5\r\nhello\r\n0\r\n\r\n"}}},
       .body = "hello"},
      {.name = "chunk sizes in either case, with extensions",
       .script = {.steps = {Send{chunked_head + "A\r\n0123456789\r\na;name=v\r\nabcdefghij\r\n0\r\n\r\n"}}},
       .body = "0123456789abcdefghij"},
      {.name = "nothing read after the last size line",
       .script = {.steps = {Send{chunked_head + "2\r\nok\r\n0\r\n"}, HoldOpen{}}},
       .body = "ok"},
      {.name = "chunked wins over Content-Length",
       .script = {.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "5\r\nhello\r\n0\r\n\r\n"}}},
       .body = "hello"},
      {.name = "chunked in small pieces",
       .script = {.steps = {Send{chunked_head + "5\r\nhello\r\n1 ; e\r\n \r\n5\r\nworld\r\n0\r\nT: 1\r\n\r\n"}},
                  .piece_max = 3},
       .body = "hello world"},
      {.name = "Content-Length in small pieces",
       .script = {.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world"}}, .piece_max = 2},
       .body = "hello world"},
  };
  for (const auto& c : cases) {
    HttpServer server(c.script);
    // The list belongs to the fixture. Left uncleared, the 12 that ends the second case would
    // precede the 5 of the third and break the sorted check.
    progress.clear();
    const auto result = download(server);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.body.size()) << c.name;
    EXPECT_EQ(written(), c.body) << c.name;
    ASSERT_FALSE(progress.empty()) << c.name;
    // Progress reports running totals, not piece sizes, so the last call must equal the length of
    // the body.
    EXPECT_EQ(progress.back(), c.body.size()) << c.name;
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << c.name;
  }
}

// The file has to be created even though nothing is written to it, while progress, which follows
// writes, is never called.
TEST_F(Download, MakesAnEmptyFileOfAnEmptyBody) {
  HttpServer server({.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, HoldOpen{}}});
  const auto result = download(server);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 0u);
  EXPECT_TRUE(fs::exists(destination()));
  EXPECT_EQ(fs::file_size(destination()), 0u);
  EXPECT_TRUE(progress.empty());
}

TEST_F(Download, StreamsALargeBodyInPieces) {
  // 5,242,897 bytes: five full body reads and 17 bytes more, so at least six pieces are needed.
  const std::string body = byte_pattern(5 * 1'048'576 + 17);
  // The second round has no length, so only the server's close marks the end of the body.
  for (const bool with_length : {true, false}) {
    const std::string head = with_length ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
                                         : "HTTP/1.1 200 OK\r\n\r\n";
    HttpServer server({.steps = {Send{head + body}}});
    progress.clear();
    const auto result = download(server);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, body.size());
    // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of body, as EXPECT_EQ
    // would.
    EXPECT_TRUE(written() == body);
    // One call per written piece, no piece above the body read size.
    EXPECT_GT(progress.size(), 4u);
    // The difference between neighbouring totals is the size of one written piece.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i] - progress[i - 1], 1'048'576u);
  }
}

TEST_F(Download, LeavesTheDestinationAloneWithoutA200) {
  // The first entry spells out the pair type because a braced list alone gives the compiler
  // nothing to deduce it from; the later entries convert to it. The 302 case also shows that a
  // redirect is reported, not followed.
  for (const auto& [reply, error] : {
           std::pair<std::string, std::string>{"HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n\r\n",
                                               "the server answered 302"},
           {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n", "the server answered 404"},
           {"nonsense\r\n\r\n", R"(not an HTTP reply: "nonsense")"},
       }) {
    HttpServer server({.steps = {Send{reply}}});
    EXPECT_EQ(download(server).error(), error);
    // The destination may be created only once a 200 head has been read, so a refused download
    // leaves no empty file behind.
    EXPECT_FALSE(fs::exists(destination())) << error;
  }
}

TEST_F(Download, KeepsWhatCameBeforeACut) {
  // Bytes written before the failure stay in the file. A chunk's data counts even when its closing
  // "\r\n" never comes: "5\r\nhello" is a cut, while "helloXY" is a wrong chunk end, and both keep
  // "hello". In the last case the size is empty once the extension and the blanks are taken off.
  const struct {
    std::string reply;
    std::string error;
    std::string kept;
  } cases[] = {
      {.reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhell", .error = "the reply was cut", .kept = "hell"},
      {.reply = chunked_head + "5\r\nhel", .error = "the reply was cut", .kept = "hel"},
      {.reply = chunked_head + "5\r\nhello\r\n", .error = "the reply was cut", .kept = "hello"},
      {.reply = chunked_head + "5\r\nhello", .error = "the reply was cut", .kept = "hello"},
      {.reply = chunked_head + "5\r\nhelloXY\r\n0\r\n\r\n", .error = "a chunk end was missing", .kept = "hello"},
      {.reply = chunked_head + "2\r\nok\r\ng\r\n", .error = R"(a chunk size of "g")", .kept = "ok"},
      {.reply = chunked_head + " \t;x\r\n", .error = R"(a chunk size of "")", .kept = ""},
  };
  for (const auto& c : cases) {
    HttpServer server({.steps = {Send{c.reply}}});
    EXPECT_EQ(download(server).error(), c.error) << c.reply;
    EXPECT_EQ(written(), c.kept) << c.reply;
  }
}

TEST_F(Download, BoundsTheHead) {
  const std::string filler = "X-Filler: " + std::string(64'990, 'f') + "\r\n";  // 65,002 bytes
  const std::string start = "HTTP/1.1 200 OK\r\n" + filler;
  // The start is 17 + 65,002 = 65,019 bytes, 517 below the limit, so one more read is allowed. The
  // 1,010-byte header line sent next takes the total to 66,029.
  ASSERT_LT(start.size(), 65'536u);
  {
    // The read that takes the buffer past the limit brings the end of the head: accepted.
    HttpServer server({.steps = {Send{start}, Pause{300ms}, Send{"X-Last: " + std::string(1000, 'l') + "\r\n"
                                                                     "Content-Length: 2\r\n\r\nok"}}});
    const auto result = download(server);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(written(), "ok");
  }
  {
    // The pauses make the pieces arrive in separate reads. After the second the buffer is over the
    // limit with the head still open, so the third must not be waited for.
    HttpServer server({.steps = {Send{start}, Pause{300ms}, Send{"X-More: " + std::string(1000, 'm') + "\r\n"},
                                     Pause{300ms}, Send{"Content-Length: 2\r\n\r\nok"}}});
    EXPECT_EQ(download(server).error(), "the reply's headers are too long");
  }
  {
    // Here the server closes in the middle of the head, which has its own error text, apart from
    // the one for a head that is too long.
    HttpServer server({.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"}}});
    EXPECT_EQ(download(server).error(), "the reply's headers never ended");
  }
}

TEST_F(Download, BoundsAFramingLine) {
  // The 70,000 digits exceed the 65,536-byte limit without a line end. With the connection held
  // open, only the limit can give this error; waiting on would end in the time-out's text instead.
  HttpServer server({.steps = {Send{chunked_head + std::string(70'000, '1')}, HoldOpen{}}});
  EXPECT_EQ(download(server).error(), "a line of the reply is too long");
}

TEST_F(Download, GivesUpOnAStalledServer) {
  // The time-out applies to a read at any stage: before the head, within it, in the body and
  // between chunks. Error texts show whole seconds cut down, so 300 ms reads as "0 s"; the 1 s
  // case shows a value other than zero.
  const struct {
    std::string name;
    Script script;
    steps::Duration read_timeout;
    std::string error;
  } cases[] = {
      {.name = "before the head", .script = {.steps = {HoldOpen{}}}, .read_timeout = 300ms,
       .error = "nothing came in 0 s"},
      {.name = "in the head", .script = {.steps = {Send{"HTTP/1.1 200 OK\r\n"}, HoldOpen{}}}, .read_timeout = 300ms,
       .error = "nothing came in 0 s"},
      {.name = "in the body",
       .script = {.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}, HoldOpen{}}},
       .read_timeout = 1s, .error = "nothing came in 1 s"},
      {.name = "between chunks", .script = {.steps = {Send{chunked_head + "3\r\nabc\r\n"}, HoldOpen{}}},
       .read_timeout = 300ms, .error = "nothing came in 0 s"},
  };
  for (const auto& c : cases) {
    HttpServer server(c.script);
    EXPECT_EQ(download(server, "/a.dll", c.read_timeout).error(), c.error) << c.name;
  }
  // Data that keeps coming, each piece well within the time-out, is never cut off.
  HttpServer slow({.steps = {Send{"HTTP/1.1 200 OK\r\n\r\n"}, Pause{150ms}, Send{"a"}, Pause{150ms}, Send{"b"},
                                 Pause{150ms}, Send{"c"}}});
  const auto result = download(slow, "/a.dll", 1s);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(written(), "abc");
}

TEST_F(Download, ReportsConnectFailures) {
  // Nothing listens on this port, so the connect is refused rather than left hanging.
  const std::uint16_t port = unused_port();
  const auto client = ApiClient::from_url("http://127.0.0.1:" + std::to_string(port) + "/a.dll", agent).value();
  // The expected text comes from the same system lookup as the real one, so the check does not
  // depend on the language of Windows. The empty callback is enough because no body ever arrives.
  EXPECT_EQ(run(client.download("", destination(), {})).error(),
            "cannot connect to 127.0.0.1: " + win::os_error_text(WSAECONNREFUSED));
  // A listener that never accepts: once its queue is full, further connects hang.
  asio::io_context io;
  // Port 0 lets the system choose a free port, which local_endpoint() then reports.
  asio::ip::tcp::acceptor full(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  full.listen(1);
  const auto hanging = ApiClient::from_url("http://127.0.0.1:" + std::to_string(full.local_endpoint().port()), agent).value();
  // The coroutine reaches its captures through the lambda object, a temporary that lives until the
  // end of this full expression. Calling run within the same expression is therefore required;
  // storing the awaitable for a later statement would leave it with a destroyed lambda.
  const auto outcome = run([&]() -> asio::awaitable<std::string> {
    // Keeps the successful connections open so that they go on filling the listener's queue;
    // dropping each one would close it.
    std::vector<ApiConnection> held;
    // How many connects the queue takes before one hangs is up to the system, hence the repeated
    // attempts. If all 16 succeed, the text returned below makes the comparison fail with a clear
    // reason.
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto connection = co_await steps::connect_with_timeout(hanging, 300ms);
      if (!connection) co_return connection.error();
      held.push_back(std::move(connection).value());
    }
    co_return std::string("every connect went through");
  }());
  EXPECT_EQ(outcome, "cannot connect to 127.0.0.1 in time");
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(Download, GivesUpOnASilentTlsServer) {
  // A TCP server that never answers the TLS client's hello.
  HttpServer server({.steps = {HoldOpen{}}});
  const auto client = ApiClient::from_url("https://127.0.0.1:" + std::to_string(server.port()) + "/a.dll", agent);
  ASSERT_TRUE(client) << client.error();
  // Only the handshake limit is short, so the error has to come from that step: the TCP connect
  // succeeds, and reading a reply never begins.
  const auto result = run(steps::download_within(*client, "", destination(), {},
                                                     {.connect = 2s, .handshake = 300ms, .read = 2s}));
  EXPECT_EQ(result.error(), "TLS with 127.0.0.1 took too long");
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(Download, ReportsADestinationThatCannotBeMade) {
  HttpServer server({.steps = {Send{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}});
  const auto client = ApiClient::from_url(server.url(), agent).value();
  // The parent folder does not exist, and the download is expected to report that rather than
  // create it.
  const fs::path nowhere = destination().parent_path() / "missing" / "a.dll.part";
  EXPECT_EQ(run(client.download("", nowhere, {})).error(),
            base::narrow(nowhere.native()) + ": " + win::os_error_text(ERROR_PATH_NOT_FOUND));
}

TEST_F(Download, NeedsAUsableTlsServerName) {
  HttpServer server({.steps = {HoldOpen{}}});
  // "127.1" is neither a DNS name, as its last label is all digits, nor a four-part address. The
  // server must be reachable all the same, because the name is checked after the TCP connect. The
  // null configuration is enough, since that check comes before the handshake.
  const auto client = ApiClient::from_url("https://127.1:" + std::to_string(server.port()), agent, nullptr).value();
  EXPECT_EQ(run(client.download("", destination(), {})).error(), "invalid dns name");
}

} // namespace
} // namespace api
