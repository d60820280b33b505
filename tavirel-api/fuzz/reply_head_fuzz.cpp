// Fuzzes the reply-head parser and the completeness test over whole replies.
#include "tavirel-api/src/http_text.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto head = api::parse_reply_head_bytes(bytes);
  if (!head && !head.error().starts_with("not an HTTP reply: \"")) std::abort();
  if (head) {
    for (const auto& cookie : head->cookies)
      if (cookie.empty()) std::abort();
  }
  // A complete reply has a head that parses. With a length and no chunked coding it decodes to a
  // body of exactly that length; a chunked one may still fail, but only in its chunks (its last
  // data may merely look like the last chunk).
  if (api::reply_is_complete(bytes)) {
    const auto reply = api::decode_whole_reply(bytes);
    if (!reply && !reply.error().starts_with("a chunk ")) std::abort();
    if (reply && !reply->head.chunked && reply->body.size() != reply->head.content_length) std::abort();
  }
  return 0;
}
