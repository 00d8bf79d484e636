// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace fennolux {

/// SHA-256 of bytes fed in any number of pieces (libsodium's crypto_hash_sha256 on Linux,
/// the system's BCrypt on Windows). One object per digest and per thread; it may be moved,
/// not shared.
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(TSha256&&) noexcept;
  TSha256& operator=(TSha256&&) noexcept;
  /// Adds `bytes` to what the digest covers. Throws std::logic_error after Final.
  void Update(std::span<const uint8_t> bytes);
  /// The digest of everything fed so far; ends this object's use. Throws std::logic_error
  /// when called twice.
  std::array<uint8_t, 32> Final();
  /// Final as 64 lowercase hex digits, as sha256sum prints it.
  std::string FinalHex();

 private:
  struct TState;  // the library's own
  std::unique_ptr<TState> State;
  bool Finished = false;
};

/// The SHA-256 of `bytes` as 64 lowercase hex digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

/// The library that computes the digests and its version, as a report names them:
/// {"libsodium", "1.0.18"}. Any thread.
struct TDigestLibrary {
  std::string Name;
  std::string Version;
};
TDigestLibrary Sha256Library();

}  // namespace fennolux
