// SPDX-License-Identifier: GPL-3.0-or-later
// TSha256 through libsodium, where the build has it (every system but Windows).
#include <sodium/core.h>
#include <sodium/crypto_hash_sha256.h>
#include <sodium/version.h>

#include <stdexcept>

#include "common/Sha256.h"

namespace fennolux {

struct TSha256::TState {
  crypto_hash_sha256_state Sodium;
};

TSha256::TSha256() : State(std::make_unique<TState>()) {
  // sodium_init is idempotent and thread-safe; libsodium wants it before any other call.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  crypto_hash_sha256_init(&State->Sodium);
}

TSha256::~TSha256() = default;
TSha256::TSha256(TSha256&&) noexcept = default;
TSha256& TSha256::operator=(TSha256&&) noexcept = default;

void TSha256::Update(std::span<const uint8_t> bytes) {
  if (Finished) throw std::logic_error("TSha256::Update after Final");
  crypto_hash_sha256_update(&State->Sodium, bytes.data(), bytes.size());
}

std::array<uint8_t, 32> TSha256::Final() {
  if (Finished) throw std::logic_error("TSha256::Final called twice");
  Finished = true;
  std::array<uint8_t, 32> digest{};
  static_assert(digest.size() == crypto_hash_sha256_BYTES);
  crypto_hash_sha256_final(&State->Sodium, digest.data());
  return digest;
}

TDigestLibrary Sha256Library() { return {"libsodium", sodium_version_string()}; }

}  // namespace fennolux
