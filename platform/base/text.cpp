/*
 * Implements trimming, splitting and lower-casing without changing the input. The white space
 * functions walk the text forward one decoded code point at a time, through a shared helper that
 * tells both whether it is white and how far to step. The views returned point into the caller's
 * text, which must outlive them.
 */
#include "platform/base/text.hpp"

#include "platform/base/utf.hpp"

#include <optional>

namespace base {
namespace {

// Whether the code point at `at` is white space; length receives the bytes it takes.
bool white_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto [code_point, code_length] = decode_utf8_at(text, at);
  length = code_length;
  // An invalid sequence has no code point and so is not white, yet its length is at least 1, so
  // the callers' loops still move on.
  return code_point && is_white_space(*code_point);
}

} // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  // A start equal to the size means that no text has been found yet.
  std::size_t start = text.size(), end = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    if (white_at(text, at, length)) continue;
    if (start == text.size()) start = at;
    // Only non-white code points move the end, so inner blanks are kept and trailing ones dropped:
    // "  a b " ends with start 2 and end 5.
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
  // A word that reaches the end of the text has no blank after it to close it.
  if (word_start) words.push_back(text.substr(*word_start));
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    // After a trailing separator start equals the size, which substr accepts, giving the last
    // empty piece.
    start = end + 1;
  }
}

} // namespace base
