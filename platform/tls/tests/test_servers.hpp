// What tls_test_server.py hands a test program through its environment: the servers' ports and
// the paths of the test roots. Shared by the TLS stream's tests and the HTTP client's https tests.
#pragma once
#include "platform/tls/client.hpp"
#include "platform/base/utf.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tls_test {

using Der = std::vector<unsigned char>;

// Runs one task to its end, or fails the test after the given time.
template <typename T>
std::optional<T> run(asio::awaitable<T> task, std::chrono::seconds limit) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    if (error) {
      ADD_FAILURE() << "the task threw";
      return;
    }
    result = std::move(value);
  });
  io.run_for(limit);
  EXPECT_TRUE(result) << "the task did not end in time";
  return result;
}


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

// variable: TAVIREL_TLS_ROOT or TAVIREL_TLS_OTHER_ROOT. The wrapper passes Unix paths, and Wine
// shows the Unix root as drive Z.
inline Der read_der(const char* variable) {
  std::wstring path = L"Z:" + base::widen(environment(variable));
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  EXPECT_TRUE(file) << variable;
  return Der(std::istreambuf_iterator<char>(file), {});
}

inline tls::SharedClientConfig config_trusting(const char* variable) {
  auto config = tls::make_client_config({read_der(variable)});
  EXPECT_TRUE(config) << config.error();
  return config ? *config : nullptr;
}

// The bytes that the /big path answers.
inline std::string big_body() {
  std::string bytes(300'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

} // namespace tls_test
