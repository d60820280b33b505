/*
 * Wraps one CNG hash in three steps: start opens the provider and creates the hash, add feeds it
 * bytes in order, and finish ends it and gives the digest. A failed CNG call shows as nullopt or
 * false.
 */
#include "tavirel-play/src/sha256.hpp"

namespace play {

std::optional<Sha256> Sha256::start() {
  Algorithm algorithm;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return std::nullopt;
  Hash hash;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0))) return std::nullopt;
  return Sha256(std::move(algorithm), std::move(hash));
}

bool Sha256::add(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer and would not change the hash, so CNG is not called.
  if (bytes.empty()) return true;
  return BCRYPT_SUCCESS(BCryptHashData(m_hash.get(), const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()), 0));
}

std::optional<Digest> Sha256::finish() {
  Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(m_hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0)))
    return std::nullopt;
  return digest;
}

} // namespace play
