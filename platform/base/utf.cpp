/*
 * Converts between UTF-8 and UTF-16 one code point at a time. A single decoder serves widening,
 * lossy cleaning and the public single-step decode; it moves the caller's position past what it
 * read, by at least one byte, so the loops over it end. The opposite direction pairs surrogates,
 * and a template flag decides whether an unpaired one is replaced or fails the whole conversion.
 */
#include "platform/base/utf.hpp"

#include <cstdint>

namespace base {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Expects a code point that is no surrogate and does not check; from_utf16 deals with those first.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<wchar_t>(c);
  } else {
    // The 20 bits left after the subtraction are halved between the two units: U+1F3AE leaves
    // F3AE, giving D83C and DFAE.
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one code point at `at`, advancing past it. An invalid sequence yields none and
// advances past its maximal subpart (the longest prefix that could still have become valid),
// as the Unicode standard recommends for replacement.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& at) {
  // The cast matters where char is signed, as bytes from 0x80 up would compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  int length = 0;
  char32_t c = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED, and
    // values above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++at;
    return std::nullopt;
  }
  std::size_t i = at + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= s.size()) {
      at = i;
      return std::nullopt;
    }
    const std::uint8_t b = byte(i);
    const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) {
      // The byte that does not fit stays unread, so it is decoded next as a possible lead: E2 82
      // followed by "x" loses only the first two bytes.
      at = i;
      return std::nullopt;
    }
    c = (c << 6) | (b & 0x3F);
  }
  at = i;
  return c;
}

template <bool Strict>
std::optional<std::string> from_utf16(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Keeps 16 bits whatever the width and sign of wchar_t.
    const char32_t unit = static_cast<char16_t>(s[i]);
    char32_t c = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < s.size()) {
      const char32_t next = static_cast<char16_t>(s[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    // A proper pair has been combined above 0xFFFF by now, so what is still in this range is
    // unpaired.
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (Strict) return std::nullopt;
      c = replacement;
    }
    append_utf8(out, c);
  }
  return out;
}

} // namespace

std::wstring widen(std::string_view utf8) {
  std::wstring out;
  // Enough for the whole result, since no sequence gives more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) append_utf16(out, decode_utf8(utf8, at).value_or(replacement));
  return out;
}

// The dereference holds because only the strict form returns none.
std::string narrow(std::wstring_view utf16) { return *from_utf16<false>(utf16); }

std::optional<std::string> narrow_strict(std::wstring_view utf16) { return from_utf16<true>(utf16); }

DecodedUtf8 decode_utf8_at(std::string_view text, std::size_t at) {
  const std::size_t start = at;
  const auto code_point = decode_utf8(text, at);
  return {.code_point = code_point, .length = at - start};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    // Valid sequences are copied as they stand, from the start saved before decoding moved the
    // position.
    if (decode_utf8(bytes, at))
      out.append(bytes.substr(start, at - start));
    else
      append_utf8(out, replacement);
  }
  return out;
}

} // namespace base
