/*
 * Turns source text into a flat list of tokens in one forward pass. run() alternates between
 * skipping blanks and comments and reading one token, until the text ends or a step fails, and the
 * first failure ends the run. All steps share the cursor m_at, and here() derives a position from
 * it together with m_line and m_line_start. Numbers are evaluated on the spot, so a literal token
 * carries its type and value as well as its text. Identifier and literal tokens view the source,
 * which therefore has to outlive them.
 */
#include "platform/gpu/wgsl/tokens.hpp"

#include "platform/base/try.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace gpu::wgsl {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_identifier_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_identifier_char(char c) { return is_identifier_start(c) || is_digit(c); }

// Longest first, so that a prefix never wins over the whole symbol.
constexpr std::array<std::string_view, 46> symbols = {
    ">>=", "<<=", "->", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "++", "--", "+=", "-=",
    "*=",  "/=",  "%=", "&=", "|=", "^=", "&",  "|",  "^",  "~",  "!",  "<",  ">",  "=",  "+",
    "-",   "*",   "/",  "%",  "(",  ")",  "[",  "]",  "{",  "}",  ",",  ";",  ":",  ".",  "@",
    "_",
};

// The symbols that start with one character, longest first.
const std::vector<std::string_view>& symbols_starting_with(char c) {
  // Built once, on first use. Pushing in the order of `symbols` keeps each bucket longest first:
  // '>' holds ">>=", ">=", ">>" and ">".
  static const auto table = [] {
    std::array<std::vector<std::string_view>, 128> result;
    for (std::string_view symbol : symbols) result[static_cast<unsigned char>(symbol[0])].push_back(symbol);
    return result;
  }();
  static const std::vector<std::string_view> none;
  // Where char is signed, a byte of 0x80 or more would be negative and turn into a huge index; as
  // unsigned char it is at least 128 and falls through to the empty list.
  auto index = static_cast<unsigned char>(c);
  return index < table.size() ? table[index] : none;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view source) : m_source(source) {}

  Checked<std::vector<Token>> run() {
    std::vector<Token> tokens;
    while (true) {
      TRY(skip_blank_and_comments());
      if (m_at >= m_source.size()) break;
      // next() reads the byte at m_at without a check, so the end test has to come between the
      // skip and this call: a source that ends in blanks has nothing left here.
      auto token = next();
      if (!token) return std::unexpected(token.error());
      tokens.push_back(*token);
    }
    tokens.push_back(Token{.kind = TokenKind::end, .text = {}, .position = here()});
    return tokens;
  }

 private:
  // At the first byte of a line m_at equals m_line_start, which gives column 0 + 1.
  SourcePosition here() const { return {m_line, static_cast<std::uint32_t>(m_at - m_line_start + 1)}; }

  void advance(std::size_t count) { m_at += count; }

  // Call it after stepping over the '\n', so that m_line_start is the first byte of the new line.
  // In "a\nb" the cursor moves from 1 to 2 and 'b' is then reported at 2:1.
  void newline() {
    ++m_line;
    m_line_start = m_at;
  }

  Outcome skip_blank_and_comments() {
    while (m_at < m_source.size()) {
      char c = m_source[m_at];
      if (c == '\n') {
        advance(1);
        newline();
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
        advance(1);
      } else if (m_source.substr(m_at, 2) == "//") {
        while (m_at < m_source.size() && m_source[m_at] != '\n') advance(1);
      } else if (m_source.substr(m_at, 2) == "/*") {
        // An unterminated comment is noticed at the end of the text but reported where it opens,
        // so the position is taken before advancing.
        SourcePosition start = here();
        advance(2);
        std::size_t depth = 1;
        while (depth > 0) {
          if (m_at >= m_source.size()) return failure(start, "unterminated block comment");
          if (m_source.substr(m_at, 2) == "/*") {
            ++depth;
            advance(2);
          } else if (m_source.substr(m_at, 2) == "*/") {
            --depth;
            advance(2);
          } else {
            // Line breaks inside a comment have to be counted too, or the tokens after it would
            // get wrong positions.
            if (m_source[m_at] == '\n') {
              advance(1);
              newline();
            } else {
              advance(1);
            }
          }
        }
      } else {
        break;
      }
    }
    return {};
  }

  Checked<Token> next() {
    SourcePosition position = here();
    char c = m_source[m_at];
    // A '.' starts a number when a digit follows, so ".5" is one literal while the '.' in "a.x" is
    // left to the symbol lookup. This test has to come first, as that lookup would take the '.'
    // alone.
    if (is_digit(c) || (c == '.' && m_at + 1 < m_source.size() && is_digit(m_source[m_at + 1]))) {
      return number(position);
    }
    if (is_identifier_start(c)) {
      std::size_t start = m_at;
      while (m_at < m_source.size() && is_identifier_char(m_source[m_at])) advance(1);
      std::string_view text = m_source.substr(start, m_at - start);
      // A lone "_" becomes a symbol, "_a" is an identifier and "__a" is refused.
      if (text != "_") {
        if (text.starts_with("__")) {
          return failure(position, "identifiers must not start with two underscores");
        }
        return Token{.kind = TokenKind::identifier, .text = text, .position = position};
      }
      return Token{.kind = TokenKind::symbol, .text = text, .position = position};
    }
    for (std::string_view symbol : symbols_starting_with(c)) {
      // substr shortens at the end of the source, so a three-character symbol can be compared when
      // one byte is left; it just does not match.
      if (m_source.substr(m_at, symbol.size()) == symbol) {
        advance(symbol.size());
        return Token{.kind = TokenKind::symbol, .text = symbol, .position = position};
      }
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      return failure(position, "only ASCII text is supported outside comments");
    }
    return failure(position, "unexpected character '" + std::string(1, c) + "'");
  }

  Checked<Token> number(SourcePosition position) {
    std::size_t start = m_at;
    Token token{.kind = TokenKind::literal, .text = {}, .position = position};
    // Past the end this gives '\0', which is neither a digit nor a letter, so the loops below stop
    // there without length tests of their own.
    auto peek = [&](std::size_t offset = 0) -> char {
      return m_at + offset < m_source.size() ? m_source[m_at + offset] : '\0';
    };

    // In this branch 'f' is a digit, not a suffix: 0x1f is 31.
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      advance(2);
      std::size_t digits_start = m_at;
      while (is_hex_digit(peek())) advance(1);
      if (peek() == '.' || peek() == 'p' || peek() == 'P') {
        return failure(position, "hexadecimal floating-point literals are not supported");
      }
      if (m_at == digits_start) return failure(position, "a hexadecimal literal needs digits");
      std::uint64_t value = 0;
      auto digits = m_source.substr(digits_start, m_at - digits_start);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
      // This catches values beyond 64 bits. The tighter limits depend on the suffix and are
      // applied by integer_suffix().
      if (error != std::errc{} || end != digits.data() + digits.size()) {
        return failure(position, "integer literal out of range");
      }
      return integer_suffix(token, start, value);
    }

    std::size_t integer_start = m_at;
    while (is_digit(peek())) advance(1);
    std::size_t integer_digits = m_at - integer_start;
    bool is_float_literal = false;
    if (peek() == '.' && !(peek(1) == '.')) {
      is_float_literal = true;
      advance(1);
      while (is_digit(peek())) advance(1);
    }
    if (peek() == 'e' || peek() == 'E') {
      std::size_t exponent_at = m_at;
      advance(1);
      if (peek() == '+' || peek() == '-') advance(1);
      if (!is_digit(peek())) {
        // An 'e' without digits after it is no exponent, so the cursor goes back to it. "1e" is
        // then the integer 1 followed by a stray letter, which integer_suffix() refuses.
        m_at = exponent_at;
      } else {
        is_float_literal = true;
        while (is_digit(peek())) advance(1);
      }
    }
    std::string_view digits = m_source.substr(start, m_at - start);
    // A suffix makes plain digits a float, so "1f" is 1.0. The letter is not consumed yet, which
    // keeps `digits` a bare number for from_chars.
    if (!is_float_literal && (peek() == 'f' || peek() == 'h')) {
      if (integer_digits > 1 && digits[0] == '0') {
        return failure(position, "decimal literals must not have leading zeros");
      }
      is_float_literal = true;
    }

    if (!is_float_literal) {
      if (integer_digits > 1 && digits[0] == '0') {
        return failure(position, "decimal literals must not have leading zeros");
      }
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
      if (error != std::errc{} || end != digits.data() + digits.size()) {
        return failure(position, "integer literal out of range");
      }
      return integer_suffix(token, start, value);
    }

    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range || (error == std::errc{} && !std::isfinite(value))) {
      return failure(position, "floating-point literal out of range");
    }
    if (error != std::errc{} || end != digits.data() + digits.size()) {
      return failure(position, "malformed floating-point literal");
    }
    token.literal_type = ScalarType::abstract_float;
    if (peek() == 'h') return failure(position, "f16 literals are not supported");
    if (peek() == 'f') {
      advance(1);
      token.literal_type = ScalarType::f32;
      // The range test has to precede the cast: converting a double outside float's range is
      // undefined in C++.
      if (std::fabs(value) > std::numeric_limits<float>::max()) {
        return failure(position, "f32 literal out of range");
      }
      // The value is rounded to what an f32 can hold, so 0.1f stores the nearest float and not the
      // nearest double.
      value = static_cast<float>(value);
    }
    token.literal_value.real = value;
    if (is_identifier_char(peek())) return failure(here(), "unexpected character after a number");
    token.text = m_source.substr(start, m_at - start);
    return token;
  }

  // Finishes decimal and hexadecimal integers alike. `start` is the first byte of the literal, so
  // the text includes "0x" and the suffix. Without a suffix the type stays at the token's default,
  // abstract_int.
  Checked<Token> integer_suffix(Token token, std::size_t start, std::uint64_t value) {
    char suffix = m_at < m_source.size() ? m_source[m_at] : '\0';
    if (suffix == 'i' || suffix == 'u') {
      advance(1);
      token.literal_type = suffix == 'i' ? ScalarType::i32 : ScalarType::u32;
      // 2147483648u passes and 2147483648i is refused, one above the largest i32.
      std::uint64_t limit = suffix == 'i' ? 0x7fffffffu : 0xffffffffu;
      if (value > limit) {
        return failure(token.position, std::string(suffix == 'i' ? "i32" : "u32") + " literal out of range");
      }
    } else if (suffix == 'f') {
      advance(1);
      token.literal_type = ScalarType::f32;
      token.literal_value.real = static_cast<float>(static_cast<double>(value));
      token.text = m_source.substr(start, m_at - start);
      return token;
    } else if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return failure(token.position, "integer literal out of range");
    }
    if (m_at < m_source.size() && is_identifier_char(m_source[m_at])) {
      return failure(here(), "unexpected character after a number");
    }
    token.literal_value.integer = static_cast<std::int64_t>(value);
    token.text = m_source.substr(start, m_at - start);
    return token;
  }

  std::string_view m_source;
  std::size_t m_at = 0;
  std::size_t m_line_start = 0;
  std::uint32_t m_line = 1;
};

}  // namespace

Checked<std::vector<Token>> tokenize(std::string_view source) { return Tokenizer(source).run(); }

}  // namespace gpu::wgsl
