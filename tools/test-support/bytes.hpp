// Test data that is easy to check and never all one byte: byte i is i % 251 (a prime, so the
// pattern does not line up with any power-of-two buffer). The TLS test server sends the same.
#pragma once
#include <cstddef>
#include <string>

namespace test_support {

[[nodiscard]] inline std::string byte_pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

} // namespace test_support
