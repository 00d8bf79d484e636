// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace fennolux {

/// A publisher's Ed25519 public key as minisign writes it: the algorithm "Ed", an 8-byte
/// key id and the 32-byte key.
struct TMinisignKey {
  std::array<uint8_t, 8> KeyId{};
  std::array<uint8_t, 32> PublicKey{};
};

/// Reads a minisign public key from the text of a minisign.pub file, or from its second
/// line alone (the base64 text "RW..."). Nothing when the text holds no such key.
std::optional<TMinisignKey> ParseMinisignKey(std::string_view text);

/// How a file's signature turned out.
enum class TSignatureCheck {
  Valid,         ///< signed by the key, and the trusted comment too
  Malformed,     ///< not a minisign signature file, or an algorithm other than "Ed" and "ED"
  OtherKey,      ///< a well-formed signature by a key other than the trusted one
  BadSignature,  ///< the file, or its trusted comment, is not what the key signed
};

/// Checks `file` against `signatureText`, the content of its ".minisig" file as minisign
/// writes it: an untrusted comment line, the signature (algorithm, key id, 64 bytes), a
/// trusted comment line, and the global signature over signature and trusted comment.
/// Both signatures must hold under `key`, and the key ids must match. The prehashed form
/// "ED" (minisign's default: Ed25519 over the BLAKE2b-512 of the file) and the legacy
/// form "Ed" (over the file itself, read whole) are accepted. Lines may end in LF or CR LF.
/// Throws std::system_error when the file cannot be read. Any thread.
TSignatureCheck VerifyMinisign(const std::filesystem::path& file, std::string_view signatureText, const TMinisignKey& key);

}  // namespace fennolux
