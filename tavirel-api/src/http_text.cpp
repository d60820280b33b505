/*
 * Writes HTTP/1.1 requests as text and takes replies apart. A reply is split at its first blank
 * line; the head goes through parse_reply_head_bytes to parse_reply_head, and the framing found
 * there decides how reply_is_complete and decode_whole_reply treat the rest. In both, chunked
 * coding takes precedence over a Content-Length. Both kinds of request start from the same request
 * line and common headers, and both ask the server to close the connection afterwards.
 */
#include "tavirel-api/src/http_text.hpp"

#include "platform/base/numbers.hpp"
#include "platform/base/text.hpp"
#include "platform/base/try.hpp"
#include "platform/base/utf.hpp"
#include "tavirel-api/src/text.hpp"

namespace api {
namespace {

constexpr std::string_view head_end = "\r\n\r\n";
constexpr std::string_view line_end = "\r\n";

} // namespace

// An empty needle is found at offset 0, and one longer than the haystack is not found.
std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::nullopt;
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at)
    if (haystack.compare(at, needle.size(), needle) == 0) return at;
  return std::nullopt;
}

std::expected<ReplyHead, std::string> parse_reply_head(std::string_view head) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto end = find_bytes(head.substr(start), line_end);
    if (!end) {
      // The last piece has no line end and is added even when empty, so lines.front() below is
      // valid for an empty head too.
      lines.push_back(head.substr(start));
      break;
    }
    lines.push_back(head.substr(start, *end));
    start += *end + line_end.size();
  }

  ReplyHead parsed;
  const std::string_view status_line = lines.front();
  const auto words = base::split_white_space(status_line);
  // The status is the second word: "HTTP/1.1 200 OK" gives 200. A missing word or one that is not
  // a 16-bit decimal number refuses the whole reply.
  const auto status = words.size() >= 2 ? base::parse_decimal_u16(words[1]) : std::nullopt;
  if (!status) return std::unexpected("not an HTTP reply: " + debug_quoted(status_line));
  parsed.status = *status;

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = base::ascii_lower(base::trim_white_space(line.substr(0, colon)));
    const std::string_view value = base::trim_white_space(line.substr(colon + 1));
    if (name == "set-cookie") {
      // Attributes are dropped: "a=1; Path=/" is kept as "a=1". Cookies add up over repeated
      // headers, while for the other headers below the last one wins.
      const std::string_view cookie = base::trim_white_space(value.substr(0, value.find(';')));
      if (!cookie.empty()) parsed.cookies.emplace_back(cookie);
    } else if (name == "transfer-encoding") {
      // The word may stand in a list, so "gzip, chunked" counts as well.
      parsed.chunked = base::ascii_lower(value).find("chunked") != std::string::npos;
    } else if (name == "content-length") {
      parsed.content_length = base::parse_decimal_u64(value);
    } else if (name == "location") {
      parsed.location = std::string(value);
    }
  }
  return parsed;
}

bool reply_is_complete(std::string_view data) {
  const auto end = find_bytes(data, head_end);
  if (!end) return false;
  const auto head = parse_reply_head_bytes(data.substr(0, *end));
  if (!head) return false;
  const std::string_view body = data.substr(*end + head_end.size());
  // Only the ending is looked at and the chunks are not walked, so decoding can still fail after
  // this returns true.
  if (head->chunked) return body.ends_with("0\r\n\r\n");
  if (head->content_length) return body.size() >= *head->content_length;
  // With neither framing, only the close of the connection ends the body, and the bytes alone
  // cannot show that.
  return false;
}

std::expected<ReplyHead, std::string> parse_reply_head_bytes(std::string_view head_bytes) {
  return parse_reply_head(base::utf8_lossy(head_bytes));
}

std::expected<std::uint64_t, std::string> parse_chunk_size(std::string_view line) {
  // Extensions after ';' are cut off: "1a;x=y" gives the size 26.
  const std::string_view size_text = base::trim_white_space(line.substr(0, line.find(';')));
  const auto size = base::parse_hex_u64(size_text);
  if (!size) return std::unexpected("a chunk size of " + debug_quoted(size_text));
  return *size;
}

// Each round takes one chunk off the front of raw: "3\r\nabc\r\n0\r\n\r\n" yields "abc" and then
// stops at the size 0. Input that ends before a size of 0 is an error, so a partial body is not
// returned.
std::expected<std::string, std::string> decode_chunked_body(std::string_view raw) {
  std::string body;
  for (;;) {
    const auto size_line_end = find_bytes(raw, line_end);
    if (!size_line_end) return std::unexpected(std::string("a chunk size line was cut"));
    const std::uint64_t size = TRY(parse_chunk_size(base::utf8_lossy(raw.substr(0, *size_line_end))));
    raw.remove_prefix(*size_line_end + line_end.size());
    // Whatever follows the last chunk (trailers, the final blank line) is not needed.
    if (size == 0) return body;
    // This has to come before remove_prefix, which must not be given more than the view holds.
    if (raw.size() < size) return std::unexpected(std::string("a chunk was cut"));
    body.append(raw.substr(0, size));
    raw.remove_prefix(size);
    // The two bytes that end a chunk are passed over unexamined.
    if (raw.size() < 2) return std::unexpected(std::string("a chunk end was cut"));
    raw.remove_prefix(2);
  }
}

std::expected<Reply, std::string> decode_whole_reply(std::string_view data) {
  const auto end = find_bytes(data, head_end);
  if (!end) return std::unexpected(std::string("the reply's headers never ended"));
  Reply reply{.head = TRY(parse_reply_head_bytes(data.substr(0, *end))), .body = {}};
  const std::string_view raw = data.substr(*end + head_end.size());
  if (reply.head.chunked) {
    reply.body = TRY(decode_chunked_body(raw));
  } else if (const auto length = reply.head.content_length) {
    if (raw.size() < *length) return std::unexpected(std::string("the reply is shorter than it said"));
    // Bytes beyond the stated length are left out, which matches the "at least" test in
    // reply_is_complete.
    reply.body = std::string(raw.substr(0, *length));
  } else {
    reply.body = std::string(raw);
  }
  return reply;
}

namespace {

std::string request_line_and_common_headers(const RequestTarget& target, std::string_view method,
                                            std::string_view path) {
  std::string text;
  // The two path parts are joined without a separator, so path brings its own leading slash: "/v1"
  // and "/items" give "/v1/items".
  text.append(method).append(" ").append(target.base_path).append(path).append(" HTTP/1.1\r\nHost: ");
  text.append(target.host_header).append("\r\nUser-Agent: ").append(target.user_agent).append("\r\n");
  return text;
}

// Header names are case-insensitive, so a caller's "ACCEPT" also replaces the default.
bool is_accept(std::string_view name) { return base::ascii_lower(name) == "accept"; }

} // namespace

std::string request_text(const RequestTarget& target, std::string_view method, std::string_view path,
                         const std::optional<nlohmann::json>& body, const std::vector<Header>& headers) {
  std::string text = request_line_and_common_headers(target, method, path);
  text += "Connection: close\r\n";
  bool caller_accept = false;
  for (const auto& header : headers) caller_accept = caller_accept || is_accept(header.first);
  if (!caller_accept) text += "Accept: application/json\r\n";
  std::string body_text;
  // A JSON null is still a body and is sent as "null"; only an empty optional sends none.
  if (body) {
    // Strings that are not UTF-8 are written with U+FFFD rather than thrown about.
    body_text = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += "Content-Type: application/json\r\n";
    // The length is taken from the finished text, so it counts bytes after any replacement by
    // U+FFFD.
    text += "Content-Length: " + std::to_string(body_text.size()) + "\r\n";
  }
  for (const auto& [name, value] : headers) text.append(name).append(": ").append(value).append("\r\n");
  text += "\r\n";
  text += body_text;
  return text;
}

std::string download_request_text(const RequestTarget& target, std::string_view path) {
  return request_line_and_common_headers(target, "GET", path) + "Accept: */*\r\nConnection: close\r\n\r\n";
}

} // namespace api
