// Fuzzes URL splitting, with the invariants of what it gives back.
#include "tavirel-api/src/text.hpp"
#include "tavirel-api/src/url.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto parts = api::split_url(url);
  if (!parts) {
    // A refusal has to start with a quotation mark.
    if (!parts.error().starts_with('"')) std::abort();
    return 0;
  }
  if (parts->host.empty() || parts->base_path.ends_with('/')) std::abort();
  // Together with the check above, this means a base path is empty or starts with a slash without
  // ending in one: "/v1" passes, "/" does not.
  if (parts->base_path.find('/') != 0 && !parts->base_path.empty()) std::abort();
  // The host must appear in the input exactly as returned.
  if (url.find(parts->host) == std::string_view::npos) std::abort();
  (void)api::host_header_value(parts->host, parts->port, parts->use_tls);
  (void)api::is_tls_server_name(parts->host);
  (void)api::debug_quoted(url);
  return 0;
}
