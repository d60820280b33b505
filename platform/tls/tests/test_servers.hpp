// What tls_test_server.py hands a test program through its environment: the servers' ports and
// the paths of the test roots. Shared by the TLS stream's tests and the HTTP client's https tests.
#pragma once
#include "platform/tls/client.hpp"
#include "tools/test-support/wine_path.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tls_test {

using Der = std::vector<unsigned char>;

inline std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) ADD_FAILURE() << name << " is not set: run this program through tls_test_server.py";
  return value == nullptr ? std::string() : std::string(value);
}

// behaviour: GOOD, LEAF_ONLY, CUT_AFTER_REPLY, CUT_BEFORE_REPLY or OLD_PROTOCOL.
inline std::uint16_t port(const char* behaviour) {
  const std::string text = environment((std::string("TAVIREL_TLS_PORT_") + behaviour).c_str());
  return static_cast<std::uint16_t>(std::atoi(text.c_str()));
}

// variable: TAVIREL_TLS_ROOT or TAVIREL_TLS_OTHER_ROOT, each the Unix path of a DER file.
inline Der read_der(const char* variable) {
  std::ifstream file(test_support::wine_path(environment(variable)), std::ios::binary);
  EXPECT_TRUE(file) << variable;
  return Der(std::istreambuf_iterator<char>(file), {});
}

inline tls::SharedClientConfig config_trusting(const char* variable) {
  auto config = tls::make_client_config({read_der(variable)});
  EXPECT_TRUE(config) << config.error();
  return config ? *config : nullptr;
}

// The size of what the /big path answers (test_support::byte_pattern).
inline constexpr std::size_t big_size = 300'000;

} // namespace tls_test
