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
  Valid,         ///< signed by the key, with the trusted comment expected
  Malformed,     ///< not a minisign signature file, or an algorithm other than "ED"
  OtherKey,      ///< a well-formed signature by a key other than the trusted one
  BadSignature,  ///< the file, or its trusted comment, is not what the key signed
  OtherComment,  ///< the key signed this trusted comment, but it is not the one expected
};

/// Checks `file` against `signatureText`, the content of its ".minisig" file as minisign
/// writes it: an untrusted comment line, the signature (algorithm, key id, 64 bytes), a
/// trusted comment line, and the global signature over signature and trusted comment.
/// Both signatures must hold under `key`, the key ids must match, and the trusted comment
/// must be exactly `trustedComment`: every file a publisher signs is signed by the same
/// key, and only the comment tells which file of which release a signature is for.
/// Only the prehashed form "ED" is accepted (minisign's default since 0.8: Ed25519 over
/// the BLAKE2b-512 of the file, which is read in chunks). The legacy form "Ed" signs the
/// file itself and needs it whole in memory; the global signature does not cover the
/// algorithm bytes, so anyone on the way could turn a genuine "ED" into "Ed" and make a
/// large download be read into memory. Lines may end in LF or CR LF.
/// Throws std::system_error when the file cannot be read. Any thread.
TSignatureCheck VerifyMinisign(const std::filesystem::path& file, std::string_view signatureText,
                               const TMinisignKey& key, std::string_view trustedComment);

}  // namespace fennolux
