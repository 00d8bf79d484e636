// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sodium/crypto_hash_sha256.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace fennolux {

/// SHA-256 of bytes fed in any number of pieces (libsodium's crypto_hash_sha256).
/// One object per digest and per thread; it may be moved, not shared.
class TSha256 {
 public:
  TSha256();
  /// Adds `bytes` to what the digest covers. Throws std::logic_error after Final.
  void Update(std::span<const uint8_t> bytes);
  /// The digest of everything fed so far; ends this object's use. Throws std::logic_error
  /// when called twice.
  std::array<uint8_t, 32> Final();
  /// Final as 64 lowercase hex digits, as sha256sum prints it.
  std::string FinalHex();

 private:
  crypto_hash_sha256_state State;
  bool Finished = false;
};

/// The SHA-256 of `bytes` as 64 lowercase hex digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace fennolux
