// WGSL text to tokens: identifiers (keywords included), numeric literals with their values, and
// punctuation. Comments and blank space are dropped; anything else is a diagnostic.
#pragma once
#include "platform/gpu/wgsl/syntax.hpp"

#include <string_view>
#include <vector>

namespace gpu::wgsl {

enum class TokenKind : std::uint8_t { end, identifier, literal, symbol };

struct Token {
  TokenKind kind = TokenKind::end;
  std::string_view text;  // a view into the source (a shorter one after the parser splits ">>")
  SourcePosition position;
  ScalarType literal_type = ScalarType::abstract_int;
  ScalarValue literal_value;
};

// The last token is always of kind `end`.
[[nodiscard]] Checked<std::vector<Token>> tokenize(std::string_view source);

}  // namespace gpu::wgsl
