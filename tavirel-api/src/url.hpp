// Splitting an http or https URL into what a client needs, and the names derived from its host.
// Platform-free; the client (lib.hpp) adds the TLS configuration.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace api {

struct UrlParts {
  std::string host;  // as written: a name, an IPv4 address or a bracketed IPv6 literal
  std::uint16_t port = 0;
  bool use_tls = false;
  std::string base_path;  // the path without trailing '/', query and fragment kept
};

[[nodiscard]] std::expected<UrlParts, std::string> split_url(std::string_view url);

// The Host header: the host alone on the scheme's own port, else "host:port".
[[nodiscard]] std::string host_header_value(std::string_view host, std::uint16_t port, bool use_tls);

// Whether the host can name a TLS server: a valid DNS name, or an IPv4 or IPv6 address literal
// (unbracketed).
[[nodiscard]] bool is_valid_dns_name(std::string_view host);
[[nodiscard]] bool is_ip_address_literal(std::string_view host);
[[nodiscard]] bool is_tls_server_name(std::string_view host);

// The host as the resolver wants it: a bracketed IPv6 literal loses its brackets.
[[nodiscard]] std::string_view host_for_resolver(std::string_view host);

} // namespace api
