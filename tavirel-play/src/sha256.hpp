// Streaming SHA-256 through Windows CNG (BCryptCreateHash, BCryptHashData, BCryptFinishHash).
// Each Sha256 owns its algorithm provider and hash object; one digest per object.
#pragma once
#include "platform/win/handle.hpp"

#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace cng {

struct AlgorithmTraits {
  using pointer = BCRYPT_ALG_HANDLE;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
  using pointer = BCRYPT_HASH_HANDLE;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { BCryptDestroyHash(h); }
};
struct KeyTraits {
  using pointer = BCRYPT_KEY_HANDLE;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { BCryptDestroyKey(h); }
};
using Algorithm = win::Unique<AlgorithmTraits>;
using Hash = win::Unique<HashTraits>;
using Key = win::Unique<KeyTraits>;

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
  // None when CNG cannot provide the algorithm.
  [[nodiscard]] static std::optional<Sha256> start();

  [[nodiscard]] bool add(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::optional<Digest> finish();

private:
  Sha256(Algorithm algorithm, Hash hash) : m_algorithm(std::move(algorithm)), m_hash(std::move(hash)) {}
  Algorithm m_algorithm;  // outlives m_hash: members are destroyed in reverse order
  Hash m_hash;
};

} // namespace cng
