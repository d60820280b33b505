// Streaming SHA-256 through Windows CNG (BCryptCreateHash, BCryptHashData, BCryptFinishHash).
// Each Sha256 owns its algorithm provider and hash object; one digest per object.
#pragma once
#include "platform/win/handle.hpp"

#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace play {

inline void close_algorithm(BCRYPT_ALG_HANDLE algorithm) { BCryptCloseAlgorithmProvider(algorithm, 0); }

using Algorithm = win::Unique<BCRYPT_ALG_HANDLE, close_algorithm>;
using Hash = win::Unique<BCRYPT_HASH_HANDLE, BCryptDestroyHash>;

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

} // namespace play
