// Fuzzes the decoder of a whole chunked body.
#include "tavirel-api/src/http_text.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto body = api::decode_chunked_body(raw);
  // The chunk data can never be more than what came.
  if (body && body->size() > raw.size()) std::abort();
  if (!body && body.error().empty()) std::abort();
  return 0;
}
