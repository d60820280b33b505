/*
 * Pins down the exact byte-level behaviour of the HTTP text helpers, with no socket involved. The
 * tests climb in layers: byte search, then the reply head, then the check that ends a read, then
 * decoding of the whole reply, and last the text of outgoing requests. Completeness and decoding
 * are separate questions: data that is not complete yet may still decode once the connection has
 * closed. Failures come back as error strings, and the tests compare them word for word, so
 * rewording a message breaks them.
 */
#include "tavirel-api/src/http_text.hpp"

#include <gtest/gtest.h>

#include <random>

namespace api {
namespace {

using namespace std::string_literals;

// The result is an offset from the start, or nullopt when the needle is absent or longer than the
// data.
TEST(FindBytes, FindsTheFirstOccurrence) {
  EXPECT_EQ(find_bytes("ab\r\n\r\ncd\r\n\r\n", "\r\n\r\n"), 2u);
  EXPECT_EQ(find_bytes("abc", "abc"), 0u);
  EXPECT_EQ(find_bytes("ab", "abc"), std::nullopt);
  EXPECT_EQ(find_bytes("", "\r\n"), std::nullopt);
  // The \r at offset 1 begins a match that fails on the next byte; the search has to try again
  // from offset 2 instead of skipping past it.
  EXPECT_EQ(find_bytes("x\r\r\n", "\r\n"), 2u);
  // The s suffix keeps the embedded zero byte. A plain literal would be read as a C string and end
  // there.
  EXPECT_EQ(find_bytes("a\0b"s, "\0"s), 1u);
}

TEST(ParseReplyHead, ReadsTheHeadersItKnows) {
  const auto head = parse_reply_head(
      "HTTP/1.1 204 No Content\r\nSet-Cookie: a=1; Path=/\r\nset-cookie:  ; x\r\nLocation: /one\r\nLOCATION: /two");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 204);
  // A cookie is cut at its first semicolon, so "a=1; Path=/" leaves "a=1". The second header has
  // nothing before its semicolon and adds no entry.
  EXPECT_EQ(head->cookies, std::vector<std::string>{"a=1"});
  // Header names match in any letter case, and the last Location wins.
  EXPECT_EQ(head->location, "/two");
  EXPECT_EQ(head->content_length, std::nullopt);
  EXPECT_FALSE(head->chunked);
}

// A later header replaces an earlier one even when its own value is unusable: 12 followed by "x"
// leaves no length, while "x" followed by " +12 " leaves 12. Blanks around names and values are
// dropped, a line without a colon is passed over, and chunked is found inside a list such as
// "gzip, Chunked".
TEST(ParseReplyHead, LaterHeadersOverwriteEarlierOnes) {
  const struct {
    std::string_view head;
    bool chunked;
    std::optional<std::uint64_t> content_length;
  } cases[] = {
      {.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked", .chunked = true, .content_length = {}},
      {.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity",
       .chunked = false, .content_length = {}},
      {.head = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: x", .chunked = false, .content_length = {}},
      {.head = "HTTP/1.1 200 OK\r\nContent-Length: x\r\ncontent-length:  +12 ", .chunked = false, .content_length = 12},
      {.head = "HTTP/1.1 200 OK\r\nContent-Length: -1", .chunked = false, .content_length = {}},
      {.head = "HTTP/1.1 200 OK\r\n  CONTENT-length\t:\t7\r\nno colon here\r\n\r\nX-Other: 1",
       .chunked = false, .content_length = 7},
      {.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5", .chunked = true,
       .content_length = 5},
  };
  for (const auto& c : cases) {
    const auto head = parse_reply_head(c.head);
    ASSERT_TRUE(head) << c.head;
    EXPECT_EQ(head->chunked, c.chunked) << c.head;
    // Both framings can be set at once, as in the last row. The parser only records them; the
    // choice between them is made by the code that measures and decodes the body.
    EXPECT_EQ(head->content_length, c.content_length) << c.head;
  }
}

// Only the second blank-separated word decides. The first is not checked, so "garbage 200" parses,
// and the number must fit 16 bits, so 70000 fails. The error quotes the first line alone, which
// keeps the remaining headers out of the message.
TEST(ParseReplyHead, NeedsANumericSecondWord) {
  const struct {
    std::string_view head;
    std::optional<std::uint16_t> status;
    std::string_view error;
  } cases[] = {
      {.head = "garbage 200", .status = 200, .error = ""},
      {.head = "  HTTP/1.0\t\t404  Not Found", .status = 404, .error = ""},
      {.head = "HTTP/1.1 +302", .status = 302, .error = ""},
      {.head = "HTTP/1.1", .status = {}, .error = R"(not an HTTP reply: "HTTP/1.1")"},
      {.head = "HTTP/1.1 OK", .status = {}, .error = R"(not an HTTP reply: "HTTP/1.1 OK")"},
      {.head = "HTTP/1.1 70000 Big", .status = {}, .error = R"(not an HTTP reply: "HTTP/1.1 70000 Big")"},
      {.head = "", .status = {}, .error = R"(not an HTTP reply: "")"},
      {.head = "HTTP/1.1 2OO\r\nContent-Length: 1", .status = {}, .error = R"(not an HTTP reply: "HTTP/1.1 2OO")"},
  };
  for (const auto& c : cases) {
    const auto head = parse_reply_head(c.head);
    if (c.status) {
      ASSERT_TRUE(head) << c.head;
      EXPECT_EQ(head->status, *c.status);
    } else {
      ASSERT_FALSE(head) << c.head;
      EXPECT_EQ(head.error(), c.error);
    }
  }
  // Bytes that are not UTF-8 reach the parser replaced by U+FFFD.
  const auto replaced = parse_reply_head_bytes("\xFF\tOK\r\nX: 1");
  ASSERT_FALSE(replaced);
  // U+FFFD is the three bytes EF BF BD. The tab shows up as a backslash and a t, because the
  // quoted line is escaped.
  EXPECT_EQ(replaced.error(), "not an HTTP reply: \"\xEF\xBF\xBD\\tOK\"");
}

struct CompletenessCase {
  std::string data;
  bool complete;
};

// Shared by the two tests below: one checks the answer for the full data, the other replays the
// complete rows in pieces. Chunked outranks Content-Length, so the row with length 3 is still
// incomplete although eight or more bytes follow its head. A reply with neither framing is not
// complete at any size, since only the close can end it.
std::vector<CompletenessCase> completeness_cases() {
  return {
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", .complete = true},
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world", .complete = true},
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhell", .complete = false},
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", .complete = true},
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", .complete = false},
      {.data = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", .complete = true},
      {.data = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n",
       .complete = false},
      {.data = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n5\r\nhello\r\n",
       .complete = false},
      {.data = "HTTP/1.1 200 OK\r\nX: y\r\n\r\nno length at all", .complete = false},
      {.data = "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n", .complete = false},
      {.data = "", .complete = false},
  };
}

// False means "keep reading", not "broken": an unparsable status line and a chunked reply with
// trailers both give it. Bytes beyond the stated length do not undo completeness.
TEST(ReplyIsComplete, NeedsTheWholeFramedBody) {
  for (const auto& c : completeness_cases()) EXPECT_EQ(reply_is_complete(c.data), c.complete) << c.data;
}

TEST(ReplyIsComplete, HoldsOnlyOnceTheLastPieceArrives) {
  // The reply as it would arrive in random pieces: no earlier piece may end the read.
  std::mt19937 random(7);
  for (const auto& c : completeness_cases()) {
    // The "hello world" row is complete as soon as "hello" is in, six bytes before its data ends,
    // so the equality below would not hold for it.
    if (!c.complete || c.data.ends_with("world")) continue;
    for (int round = 0; round < 200; ++round) {
      std::string received;
      while (received.size() < c.data.size()) {
        const std::size_t left = c.data.size() - received.size();
        // The loop condition keeps left at 1 or more, so the range is valid, and the upper bound
        // stops a piece from running past the end.
        const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(left, 9))(random);
        received += c.data.substr(received.size(), piece);
        // Checks both directions at once. The Content-Length row with "hello" is 43 bytes long, so
        // the answer must be false for each prefix up to 42 bytes and true at 43.
        ASSERT_EQ(reply_is_complete(received), received.size() == c.data.size()) << received;
      }
    }
  }
}

// Decoding is more lenient than the completeness check. The two bytes after a chunk are dropped
// whatever they are ("XY"), trailers are ignored, and the blank line after the zero chunk may be
// absent. Chunk sizes are hexadecimal, so " A " takes ten bytes. Without framing, everything after
// the first blank line is body, later blank lines included.
TEST(DecodeWholeReply, UndoesTheTransferFraming) {
  const struct {
    std::string data;
    std::string body;
  } cases[] = {
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world", .body = "hello"},
      {.data = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       .body = "hello world"},
      {.data = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n", .body = "hello"},
      {.data = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n A \r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       .body = "0123456789"},
      {.data = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n2\r\nok\r\n0\r\n",
       .body = "ok"},
      {.data = "HTTP/1.1 200 OK\r\n\r\nuntil \r\n\r\n close", .body = "until \r\n\r\n close"},
      {.data = "HTTP/1.1 404 Not Found\r\nContent-Length: 15\r\n\r\n{\"error\":\"no\"}\n", .body = "{\"error\":\"no\"}\n"},
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b"s, .body = "a\0b"s},
  };
  for (const auto& c : cases) {
    const auto reply = decode_whole_reply(c.data);
    ASSERT_TRUE(reply) << c.data << ": " << reply.error();
    EXPECT_EQ(reply->body, c.body);
  }
  // An HTTP error status is still a decoded reply; judging the status is left to the caller.
  EXPECT_EQ(decode_whole_reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")->head.status, 404);
}

// The chunked rows cut one reply at successive points. With size 5, "hel" lacks data, "hello" or
// "hello\r" lacks the line end, and "hello\r\n" lacks the next size line. Data that stops before a
// zero chunk is therefore an error and not a short body. Sixteen f digits still fit 64 bits and
// fail only because the data is shorter, so the bounds check must not wrap; one hex digit more is
// rejected as a size.
TEST(DecodeWholeReply, NamesWhatIsWrong) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    std::string data;
    std::string error;
  } cases[] = {
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", .error = "the reply's headers never ended"},
      {.data = "", .error = "the reply's headers never ended"},
      {.data = "HTTP/1.1\r\n\r\n", .error = R"(not an HTTP reply: "HTTP/1.1")"},
      {.data = chunked + "5\r\nhello", .error = "a chunk end was cut"},
      {.data = chunked + "5\r\nhello\r", .error = "a chunk end was cut"},
      {.data = chunked + "5\r\nhel", .error = "a chunk was cut"},
      {.data = chunked + "5", .error = "a chunk size line was cut"},
      {.data = chunked, .error = "a chunk size line was cut"},
      {.data = chunked + "5\r\nhello\r\n", .error = "a chunk size line was cut"},
      {.data = chunked + "zz\r\n", .error = R"(a chunk size of "zz")"},
      {.data = chunked + "\r\n", .error = R"(a chunk size of "")"},
      {.data = chunked + " ;ext\r\n", .error = R"(a chunk size of "")"},
      {.data = chunked + "-5\r\n", .error = R"(a chunk size of "-5")"},
      {.data = chunked + "0x5\r\n", .error = R"(a chunk size of "0x5")"},
      {.data = chunked + "1\t2\r\n", .error = R"(a chunk size of "1\t2")"},
      {.data = chunked + "10000000000000000\r\n", .error = R"(a chunk size of "10000000000000000")"},
      {.data = chunked + "ffffffffffffffff\r\nabc\r\n", .error = "a chunk was cut"},
      {.data = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello", .error = "the reply is shorter than it said"},
  };
  for (const auto& c : cases) {
    const auto reply = decode_whole_reply(c.data);
    ASSERT_FALSE(reply) << c.data;
    EXPECT_EQ(reply.error(), c.error) << c.data;
  }
}

TEST(ChunkSize, IgnoresExtensionsAndLetterCase) {
  EXPECT_EQ(parse_chunk_size("A"), 10u);
  EXPECT_EQ(parse_chunk_size("a;name=v"), 10u);
  // The text is cut at the semicolon and trimmed before it is read as hexadecimal: "+1f" is 1 * 16
  // + 15 = 31.
  EXPECT_EQ(parse_chunk_size(" +1f ; x"), 31u);
  EXPECT_EQ(parse_chunk_size("g").error(), R"(a chunk size of "g")");
}

// The base path ends without a slash because request paths bring their own; the two are simply
// joined, and an empty path leaves "/base".
constexpr RequestTarget target{.host_header = "h:8080", .user_agent = "Agent/1", .base_path = "/base"};

TEST(RequestText, PutsTheHeadersInTheirOrder) {
  EXPECT_EQ(request_text(target, "GET", "/version.json?t=1", std::nullopt, {}),
            "GET /base/version.json?t=1 HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: Agent/1\r\nConnection: close\r\n"
            "Accept: application/json\r\n\r\n");
  // The JSON library sorts object keys, so "a" is written before "b". The length counts bytes of
  // the serialized text: é takes two and the escaped newline two, which gives 22. The caller's
  // headers come last, with their values untouched, hence the two spaces before the 2.
  EXPECT_EQ(request_text(target, "POST", "/x", nlohmann::json{{"b", {1, 2}}, {"a", "é\n"}},
                                   {{"X-One", "1"}, {"X-Two", " 2 "}}),
            "POST /base/x HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: Agent/1\r\nConnection: close\r\n"
            "Accept: application/json\r\nContent-Type: application/json\r\nContent-Length: 22\r\n"
            "X-One: 1\r\nX-Two:  2 \r\n\r\n{\"a\":\"é\\n\",\"b\":[1,2]}");
}

// A caller's Accept in any letter case suppresses the default one, and is sent with the caller's
// spelling in the caller's place.
TEST(RequestText, LeavesItsAcceptToACallersOwn) {
  const std::string text = request_text(target, "GET", "", std::nullopt, {{"ACCEPT", "text/plain"}});
  EXPECT_EQ(text, "GET /base HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: Agent/1\r\nConnection: close\r\n"
                  "ACCEPT: text/plain\r\n\r\n");
  // Only the exact name counts: a padded one is just another header.
  EXPECT_NE(request_text(target, "GET", "", std::nullopt, {{" accept", "x"}}).find("Accept: application/json"),
            std::string::npos);
}

// The download text is built apart from the API request: Accept comes before Connection here, and
// the whole file path sits in the base path with nothing added.
TEST(RequestText, AsksADownloadForAnything) {
  EXPECT_EQ(download_request_text({.host_header = "h", .user_agent = "TavirelPS5-Setup/0.0.1",
                                             .base_path = "/files/a.dll"}, ""),
            "GET /files/a.dll HTTP/1.1\r\nHost: h\r\nUser-Agent: TavirelPS5-Setup/0.0.1\r\nAccept: */*\r\n"
            "Connection: close\r\n\r\n");
}

} // namespace
} // namespace api
