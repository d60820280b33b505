/*
 * Turns Base64 text into bytes four characters at a time, packing their 6-bit values into 24 bits
 * and cutting those into up to three bytes. The first fault drops everything decoded so far. Empty
 * text decodes to an empty vector, not to none.
 */
#include "tavirel-play/src/base64.hpp"

#include "platform/base/text.hpp"
#include "platform/base/utf.hpp"

#include <string>

namespace play {
namespace {

// The 6-bit value of a standard-alphabet character, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

} // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    const std::string_view chars = text.substr(group, 4);
    // Padding: "xx==" or "xxx=", and only in the last group.
    std::size_t data_chars = 4;
    // An "=" anywhere else stays among the data characters, where sextet gives -1 and the text is
    // refused.
    if (last && chars[3] == '=') data_chars = chars[2] == '=' ? 2 : 3;
    int values[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < data_chars; ++i) {
      values[i] = sextet(chars[i]);
      if (values[i] < 0) return std::nullopt;
    }
    const std::uint32_t triple = (std::uint32_t(values[0]) << 18) | (std::uint32_t(values[1]) << 12) |
                                 (std::uint32_t(values[2]) << 6) | std::uint32_t(values[3]);
    // "TQ==" has the values 19 and 16, which give the byte 0x4D; "TR==" would give the same byte,
    // but its 17 leaves a low bit set and is refused below.
    bytes.push_back(static_cast<std::uint8_t>(triple >> 16));
    if (data_chars == 2) {
      // The second character's low four bits carry no data.
      if ((values[1] & 0x0F) != 0) return std::nullopt;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(triple >> 8));
    if (data_chars == 3) {
      if ((values[2] & 0x03) != 0) return std::nullopt;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(triple));
  }
  return bytes;
}

std::optional<std::vector<std::uint8_t>> decode_signature_text(std::string_view body) {
  const std::string text = base::utf8_lossy(body);
  return decode_base64_canonical(base::trim_white_space(text));
}

} // namespace play
