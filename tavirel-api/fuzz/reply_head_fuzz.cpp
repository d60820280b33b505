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
  const bool complete = api::reply_is_complete(bytes);
  // A complete reply with a length has a head that parses and a body of that length. (A chunked
  // one may still fail to decode: its last data may merely look like the last chunk.)
  if (complete) {
    const auto reply = api::decode_whole_reply(bytes);
    if (!reply && !api::reply_is_complete(bytes)) std::abort();
    if (reply && !reply->head.chunked && reply->body.size() != reply->head.content_length) std::abort();
    if (!reply && !head) std::abort();
  }
  return 0;
}
