#include "tavirel-api/src/text.hpp"

#include "platform/base/utf.hpp"
#include "tavirel-api/src/unicode_tables.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace api_text {
namespace {

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t value, const CodeRange& range) { return value < range.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

// The Unicode property White_Space.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool white_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto [code_point, code_length] = base::decode_utf8_at(text, at);
  length = code_length;
  return code_point && is_white_space(*code_point);
}

template <typename T>
std::optional<T> parse_unsigned(std::string_view text, unsigned base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (const char ch : text) {
    unsigned digit = 0;
    if (ch >= '0' && ch <= '9') digit = static_cast<unsigned>(ch - '0');
    else if (base == 16 && ch >= 'a' && ch <= 'f') digit = static_cast<unsigned>(ch - 'a' + 10);
    else if (base == 16 && ch >= 'A' && ch <= 'F') digit = static_cast<unsigned>(ch - 'A' + 10);
    else return std::nullopt;
    if (value > (std::numeric_limits<T>::max() - digit) / base) return std::nullopt;
    value = static_cast<T>(value * base + digit);
  }
  return value;
}

void append_code_point_escape(std::string& out, char32_t c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
  out += hex;
}

} // namespace

bool is_printable(char32_t c) { return !in_ranges(not_printable_ranges(), c); }
bool is_grapheme_extend(char32_t c) { return in_ranges(grapheme_extend_ranges(), c); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = text.size(), end = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    if (white_at(text, at, length)) continue;
    if (start == text.size()) start = at;
    end = at + length;
  }
  return start == text.size() ? std::string_view{} : text.substr(start, end - start);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::optional<std::size_t> word_start;
  std::size_t at = 0;
  for (std::size_t length = 0; at < text.size(); at += length) {
    const bool white = white_at(text, at, length);
    if (white && word_start) {
      words.push_back(text.substr(*word_start, at - *word_start));
      word_start.reset();
    } else if (!white && !word_start) {
      word_start = at;
    }
  }
  if (word_start) words.push_back(text.substr(*word_start));
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return lower;
}

std::optional<std::uint16_t> parse_decimal_u16(std::string_view text) { return parse_unsigned<std::uint16_t>(text, 10); }
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text, 10); }
std::optional<std::uint64_t> parse_hex_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text, 16); }

} // namespace api_text

std::string debug_quoted(std::string_view text) {
  const std::string valid = base::utf8_lossy(text);
  std::string out = "\"";
  out.reserve(valid.size() + 2);
  for (std::size_t at = 0; at < valid.size();) {
    const auto [code_point, length] = base::decode_utf8_at(valid, at);
    const char32_t c = code_point.value_or(0xFFFD);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (api_text::is_grapheme_extend(c) || !api_text::is_printable(c)) api_text::append_code_point_escape(out, c);
        else out.append(valid, at, length);
    }
    at += length;
  }
  out += '"';
  return out;
}
