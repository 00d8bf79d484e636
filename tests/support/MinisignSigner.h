// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace fennolux::test {

/// A publisher's key pair made for a test, signing the way minisign does: the prehashed
/// form "ED" (Ed25519 over the BLAKE2b-512 of the file) by default, the legacy "Ed" on
/// request, and the global signature over signature and trusted comment.
class TMinisignSigner {
 public:
  /// A fresh Ed25519 key pair with a random key id.
  TMinisignSigner();
  /// The text of its minisign.pub: an untrusted comment line and the "RW..." key line.
  std::string PublicKeyText() const;
  /// The trusted comment of a signature made without one.
  static constexpr const char* DefaultComment = "timestamp:1700000000\tfile:test";
  /// The text of a ".minisig" file for `content`; `prehashed` false makes the legacy form.
  std::string Sign(std::span<const uint8_t> content, bool prehashed, const std::string& trustedComment) const;
  /// The prehashed form, as minisign signs by default.
  std::string Sign(const std::string& content, const std::string& trustedComment = DefaultComment) const;

  std::array<uint8_t, 8> KeyId{};
  std::array<uint8_t, 32> PublicKey{};

 private:
  std::array<uint8_t, 64> SecretKey{};
};

/// `bytes` in standard base64 with padding.
std::string Base64(std::span<const uint8_t> bytes);

}  // namespace fennolux::test
