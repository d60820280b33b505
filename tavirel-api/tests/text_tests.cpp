/*
 * Checks the text and URL helpers with tables of inputs and exact expected outputs, without any
 * network. The URL tables cover both outcomes of split_url, the parts of an accepted address and
 * the full message for a refused one, and those messages quote the address in the form that the
 * debug_quoted cases pin down. The last tests cover what is made of a host afterwards: the Host
 * header, the TLS server name and the name given to the resolver.
 */
#include "tavirel-api/src/text.hpp"
#include "tavirel-api/src/url.hpp"

#include <gtest/gtest.h>

namespace api {
namespace {

TEST(DebugQuoted, EscapesLikeTheDebugFormOfAText) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {.input = "", .expected = R"("")"},
      {.input = "plain text", .expected = R"("plain text")"},
      {.input = "a\"b\\c", .expected = R"("a\"b\\c")"},
      {.input = "\t\r\n", .expected = R"("\t\r\n")"},
      {.input = std::string_view("x\0y", 3), .expected = R"("x\0y")"},
      {.input = "it's", .expected = R"("it's")"},                           // single quotes stand
      {.input = "\x1b[0m\x7f", .expected = R"("\u{1b}[0m\u{7f}")"},
      {.input = "Cài đặt", .expected = "\"Cài đặt\""},                      // printable non-ASCII
      {.input = "e\xCC\x81", .expected = R"("e\u{301}")"},                 // combining acute accent
      {.input = "\xE2\x80\x8B|\xC2\xA0|\xE2\x80\xA8", .expected = R"("\u{200b}|\u{a0}|\u{2028}")"},
      {.input = "\xEF\xBB\xBFx", .expected = R"("\u{feff}x")"},             // format character
      {.input = "\xF0\x9F\x8E\xAE", .expected = "\"\xF0\x9F\x8E\xAE\""},   // emoji stand
      {.input = "\xEE\x80\x80", .expected = R"("\u{e000}")"},              // private use
      {.input = "\xF3\xA0\x80\xA1", .expected = R"("\u{e0021}")"},         // tag: grapheme extend
      {.input = "\xE2\x80\x8C", .expected = R"("\u{200c}")"},              // zero width non-joiner
      {.input = "a\xFF" "b", .expected = "\"a\xEF\xBF\xBD" "b\""},          // invalid UTF-8 shows as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.input), c.expected) << c.input;
}

// The defaults let the plain http rows leave out use_tls; each row still states its port, even
// where the URL has none.
struct UrlCase {
  std::string_view url;
  std::string_view host;
  std::uint16_t port = 0;
  bool use_tls = false;
  std::string_view base_path;
};

TEST(SplitUrl, TakesHostPortAndPath) {
  // The last colon separates the port, so "h:1:2" gives host "h:1" and port 2. Slashes are dropped
  // from the very end of the text, even inside a query or fragment: "/a?x=1/" becomes "/a?x=1". A
  // plus sign before the port and port 0 are both accepted.
  const UrlCase cases[] = {
      {.url = "  https://h/ps5/  ", .host = "h", .port = 443, .use_tls = true, .base_path = "/ps5"},
      {.url = "http://h:8080", .host = "h", .port = 8080, .base_path = ""},
      {.url = "http://h:+8080", .host = "h", .port = 8080, .base_path = ""},
      {.url = "http://h:1:2", .host = "h:1", .port = 2, .base_path = ""},
      {.url = "https://[::1]:8443/x", .host = "[::1]", .port = 8443, .use_tls = true, .base_path = "/x"},
      {.url = "https://h/a?x=1/", .host = "h", .port = 443, .use_tls = true, .base_path = "/a?x=1"},
      {.url = "https://h/", .host = "h", .port = 443, .use_tls = true, .base_path = ""},
      {.url = "https://h", .host = "h", .port = 443, .use_tls = true, .base_path = ""},
      {.url = "http://h///", .host = "h", .port = 80, .base_path = ""},
      {.url = "http://h/a#frag/", .host = "h", .port = 80, .base_path = "/a#frag"},
      {.url = "http://127.0.0.1:0/a/b", .host = "127.0.0.1", .port = 0, .base_path = "/a/b"},
      {.url = "http://user@h/x", .host = "user@h", .port = 80, .base_path = "/x"},
  };
  for (const auto& c : cases) {
    const auto parts = split_url(c.url);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(parts) << c.url << ": " << parts.error();
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->use_tls, c.use_tls) << c.url;
    EXPECT_EQ(parts->base_path, c.base_path) << c.url;
  }
}

TEST(SplitUrl, NamesWhatIsWrong) {
  const struct {
    std::string_view url;
    std::string_view error;
  } cases[] = {
      {.url = "HTTPS://h", .error = R"("HTTPS://h" is not an http or https address)"},
      {.url = " ftp://h/x ", .error = R"("ftp://h/x" is not an http or https address)"},
      {.url = "", .error = R"("" is not an http or https address)"},
      {.url = "http:/h", .error = R"("http:/h" is not an http or https address)"},
      {.url = "http://h:", .error = R"("http://h:" has no usable port)"},
      {.url = "http://h:65536", .error = R"("http://h:65536" has no usable port)"},
      {.url = "http://h:80x", .error = R"("http://h:80x" has no usable port)"},
      {.url = "http://h:-1", .error = R"("http://h:-1" has no usable port)"},
      {.url = "http://h: 80", .error = R"("http://h: 80" has no usable port)"},
      {.url = "https://[::1]/x", .error = R"("https://[::1]/x" has no usable port)"},
      {.url = "http://:8080/x", .error = R"("http://:8080/x" names no host)"},
      {.url = "https://", .error = R"("https://" names no host)"},
      {.url = "https:///ps5", .error = R"("https:///ps5" names no host)"},
      // The port is checked before the host.
      {.url = "http://:x", .error = R"("http://:x" has no usable port)"},
      {.url = "\thttp://h:\"1\"\n", .error = R"("http://h:\"1\"" has no usable port)"},
  };
  for (const auto& c : cases) {
    const auto parts = split_url(c.url);
    // Reading error() from a successful result would be undefined, so a wrongly accepted address
    // ends the test here.
    ASSERT_FALSE(parts) << c.url;
    EXPECT_EQ(parts.error(), c.error);
  }
}

// The port is left out only when it matches the scheme in use: 443 with TLS, 80 without. The same
// numbers the other way round must be written.
TEST(HostHeader, LeavesOutTheSchemesOwnPort) {
  EXPECT_EQ(host_header_value("h", 443, true), "h");
  EXPECT_EQ(host_header_value("h", 80, false), "h");
  EXPECT_EQ(host_header_value("h", 80, true), "h:80");
  EXPECT_EQ(host_header_value("h", 443, false), "h:443");
  EXPECT_EQ(host_header_value("[::1]", 8443, true), "[::1]:8443");
}

TEST(TlsServerName, IsADnsNameOrAnAddress) {
  for (const std::string_view good :
       {"localhost", "downloads.tavirel.example", "a-b.c_d.example.", "x1.example", "127.0.0.1", "::1", "::",
        "fe80::1:2", "1:2:3:4:5:6:7:8", "::ffff:10.0.0.1", "1::"})
    EXPECT_TRUE(is_tls_server_name(good)) << good;
  for (const std::string_view bad : {"", "[::1]", "a..b", "-a.example", "a-.example", "a b", "1.2.3.999", "1.2.3",
                                     "h:1", "1:2:3:4:5:6:7:8:9", "1::2::3", "exa$mple.com", ".", "a.example..",
                                     "\xC3\xA9.example"})
    EXPECT_FALSE(is_tls_server_name(bad)) << bad;
  // A DNS label may have at most 63 characters, so these two lines test both sides of the limit.
  EXPECT_FALSE(is_tls_server_name(std::string(64, 'a') + ".example"));
  EXPECT_TRUE(is_tls_server_name(std::string(63, 'a') + ".example"));
  // An IPv6 literal carries brackets in a URL, but is_tls_server_name refuses them, so they come
  // off here.
  EXPECT_EQ(host_for_resolver("[::1]"), "::1");
  EXPECT_EQ(host_for_resolver("h"), "h");
}

} // namespace
} // namespace api
