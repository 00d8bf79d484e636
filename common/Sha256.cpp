// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Sha256.h"

#include <sodium/core.h>

#include <stdexcept>

namespace fennolux {

TSha256::TSha256() {
  // sodium_init is idempotent and thread-safe; libsodium wants it before any other call.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  crypto_hash_sha256_init(&State);
}

void TSha256::Update(std::span<const uint8_t> bytes) {
  if (Finished) throw std::logic_error("TSha256::Update after Final");
  crypto_hash_sha256_update(&State, bytes.data(), bytes.size());
}

std::array<uint8_t, 32> TSha256::Final() {
  if (Finished) throw std::logic_error("TSha256::Final called twice");
  Finished = true;
  std::array<uint8_t, 32> digest{};
  static_assert(digest.size() == crypto_hash_sha256_BYTES);
  crypto_hash_sha256_final(&State, digest.data());
  return digest;
}

std::string TSha256::FinalHex() {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : Final()) {
    hex += Digits[byte >> 4];
    hex += Digits[byte & 0x0F];
  }
  return hex;
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  TSha256 digest;
  digest.Update(bytes);
  return digest.FinalHex();
}

}  // namespace fennolux
