/*
 * Splits an http or https URL into scheme, host, port and base path, and answers questions about
 * the host part. split_url checks only the scheme, the port and that a host is present; whether
 * the host can serve as a TLS server name is a separate test. That test accepts DNS names and
 * address literals, and the rules for the two are kept apart so that a numeric last label is never
 * taken for a name.
 */
#include "tavirel-api/src/url.hpp"

#include "platform/base/numbers.hpp"
#include "platform/base/text.hpp"
#include "tavirel-api/src/text.hpp"

namespace api {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_ipv4_literal(std::string_view text) {
  const auto parts = base::split(text, '.');
  if (parts.size() != 4) return false;
  for (const auto part : parts) {
    // "0" passes but "01" does not, as a leading zero could be read as octal. Three digits at most
    // keep value below 1,000, so it cannot overflow.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    unsigned value = 0;
    for (const char c : part) {
      if (!is_ascii_digit(c)) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
  }
  return true;
}

// Groups of 1 to 4 hexadecimal digits separated by ':', at most one "::" standing for one or
// more zero groups, and optionally a dotted IPv4 address in place of the last two groups.
bool is_ipv6_literal(std::string_view text) {
  std::size_t groups_before = 0, groups_after = 0;
  bool compressed = false;
  std::string_view rest = text;
  if (const std::size_t gap = text.find("::"); gap != std::string_view::npos) {
    compressed = true;
    // Searching from gap + 1 rather than gap + 2 also catches ":::", where the second "::"
    // overlaps the first.
    if (text.find("::", gap + 1) != std::string_view::npos) return false;
    const std::string_view before = text.substr(0, gap);
    rest = text.substr(gap + 2);
    if (!before.empty()) {
      for (const auto group : base::split(before, ':')) {
        if (group.empty() || group.size() > 4) return false;
        for (const char c : group)
          if (!is_hex_digit(c)) return false;
        ++groups_before;
      }
    }
    // The text ended in "::", as in "1::" or "::" alone. Seven groups at most leave at least one
    // for the gap to stand for.
    if (rest.empty()) return groups_before <= 7;
  }
  const auto groups = base::split(rest, ':');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto group = groups[i];
    if (i + 1 == groups.size() && group.find('.') != std::string_view::npos) {
      if (!is_ipv4_literal(group)) return false;
      groups_after += 2;
      continue;
    }
    if (group.empty() || group.size() > 4) return false;
    for (const char c : group)
      if (!is_hex_digit(c)) return false;
    ++groups_after;
  }
  const std::size_t total = groups_before + groups_after;
  return compressed ? total <= 7 : total == 8;
}

} // namespace

std::expected<UrlParts, std::string> split_url(std::string_view url) {
  const std::string_view trimmed = base::trim_white_space(url);
  UrlParts parts;
  std::string_view rest;
  constexpr std::string_view https = "https://", http = "http://";
  if (trimmed.starts_with(https)) {
    rest = trimmed.substr(https.size());
    parts.use_tls = true;
  } else if (trimmed.starts_with(http)) {
    rest = trimmed.substr(http.size());
  } else {
    return std::unexpected(debug_quoted(trimmed) + " is not an http or https address");
  }

  // Without a slash the position is npos, and substr then takes the whole rest as host and port.
  const std::size_t slash = rest.find('/');
  const std::string_view host_and_port = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

  std::string_view host = host_and_port;
  parts.port = parts.use_tls ? 443 : 80;
  // The text after the last colon must be a port, which replaces the scheme's default:
  // "example.org:8443" gives host "example.org" and port 8443.
  if (const std::size_t colon = host_and_port.rfind(':'); colon != std::string_view::npos) {
    const auto port = base::parse_decimal_u16(host_and_port.substr(colon + 1));
    if (!port) return std::unexpected(debug_quoted(trimmed) + " has no usable port");
    parts.port = *port;
    host = host_and_port.substr(0, colon);
  }
  if (host.empty()) return std::unexpected(debug_quoted(trimmed) + " names no host");
  parts.host = std::string(host);

  while (path.ends_with('/')) path.remove_suffix(1);
  // "/files/" is kept as "/files" and "/" as an empty string, so a request path starting with '/'
  // can follow without doubling the slash.
  parts.base_path = std::string(path);
  return parts;
}

std::string host_header_value(std::string_view host, std::uint16_t port, bool use_tls) {
  // The default depends on the scheme: port 443 is left out for https but written as "host:443"
  // for http.
  if (port == (use_tls ? 443 : 80)) return std::string(host);
  return std::string(host) + ":" + std::to_string(port);
}

// Labels of letters, digits, '-' and '_' (1 to 63 characters, no '-' at either end) joined by
// '.', at most 253 characters, one trailing '.' allowed. A last label of digits alone would read
// as an IPv4 address, so it is not a name.
bool is_valid_dns_name(std::string_view host) {
  // Removed before the length check, so the 253 characters do not include the trailing dot.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  const auto labels = base::split(host, '.');
  for (const auto label : labels) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label)
      if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '_') return false;
  }
  const auto last = labels.back();
  bool all_digits = true;
  for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
  return !all_digits;
}

bool is_ip_address_literal(std::string_view host) { return is_ipv4_literal(host) || is_ipv6_literal(host); }

bool is_tls_server_name(std::string_view host) { return is_valid_dns_name(host) || is_ip_address_literal(host); }

std::string_view host_for_resolver(std::string_view host) {
  // The result points into host, so the caller's string must outlive it. The size check comes
  // first because front() and back() need a non-empty view.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

} // namespace api
