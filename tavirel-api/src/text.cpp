#include "tavirel-api/src/text.hpp"

#include "platform/base/numbers.hpp"
#include "platform/base/utf.hpp"
#include "tavirel-api/src/unicode_tables.hpp"

#include <algorithm>

namespace api {
namespace {

bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
  // Finds the first range that starts after c, so only the range before it can hold c. At begin()
  // there is none, because c lies below the whole table.
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t value, const CodeRange& range) { return value < range.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

void append_code_point_escape(std::string& out, char32_t c) { out += "\\u{" + base::hex(c) + "}"; }

} // namespace

bool is_printable(char32_t c) { return !in_ranges(not_printable_ranges(), c); }
bool is_grapheme_extend(char32_t c) { return in_ranges(grapheme_extend_ranges(), c); }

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
        if (is_grapheme_extend(c) || !is_printable(c)) append_code_point_escape(out, c);
        else out.append(valid, at, length);
    }
    at += length;
  }
  out += '"';
  return out;
}

} // namespace api
