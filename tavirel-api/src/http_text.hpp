// The HTTP/1.1 texts of the client, platform-free: the request texts it sends, and the reply
// heads, completeness test and whole-reply decoding it applies to what comes back. Nothing here
// does I/O; the inputs are borrowed, the results own their texts.
#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace api {

struct ReplyHead {
  std::uint16_t status = 0;
  std::vector<std::string> cookies;
  std::optional<std::string> location;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
};

struct Reply {
  ReplyHead head;
  std::string body;  // decoded from chunked or Content-Length form
};

using Header = std::pair<std::string, std::string>;

// The offset of the first occurrence of needle in haystack.
[[nodiscard]] std::optional<std::size_t> find_bytes(std::string_view haystack, std::string_view needle);

// Parses the text before the first "\r\n\r\n" of a reply (already decoded as UTF-8).
[[nodiscard]] std::expected<ReplyHead, std::string> parse_reply_head(std::string_view head);

// Whether the bytes received so far hold a whole reply that needs no close to end it.
[[nodiscard]] bool reply_is_complete(std::string_view data);

// A whole reply as received: head and the body after transfer decoding.
[[nodiscard]] std::expected<Reply, std::string> decode_whole_reply(std::string_view data);

// The joined chunk data of a chunked body held whole.
[[nodiscard]] std::expected<std::string, std::string> decode_chunked_body(std::string_view raw);

// The size of a chunk-size line (its text before any ';', trimmed, in hexadecimal).
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_chunk_size(std::string_view line);

// The head of a reply: the text before "\r\n\r\n" decoded as UTF-8 (invalid sequences become
// U+FFFD) and parsed.
[[nodiscard]] std::expected<ReplyHead, std::string> parse_reply_head_bytes(std::string_view head_bytes);

struct RequestTarget {
  std::string_view host_header;
  std::string_view user_agent;
  std::string_view base_path;
};

// The text of a whole-reply request, its JSON body (written compactly) included.
[[nodiscard]] std::string request_text(const RequestTarget& target, std::string_view method, std::string_view path,
                                       const std::optional<nlohmann::json>& body, const std::vector<Header>& headers);

// The text of a download's GET.
[[nodiscard]] std::string download_request_text(const RequestTarget& target, std::string_view path);

} // namespace api
