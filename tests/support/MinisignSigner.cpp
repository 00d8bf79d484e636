// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/MinisignSigner.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace fennolux::test {

std::string Base64(std::span<const uint8_t> bytes) {
  // The encoded length includes the terminating NUL, so the string is sized for it and cut by one
  // afterwards.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

TMinisignSigner::TMinisignSigner() {
  // sodium_init returns a negative value only on failure; calling it again after a first success
  // is harmless, so many signers may be made.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  crypto_sign_keypair(PublicKey.data(), SecretKey.data());
  randombytes_buf(KeyId.data(), KeyId.size());
}

std::string TMinisignSigner::PublicKeyText() const {
  // The key line is "Ed", the 8-byte key id and the 32-byte public key, 42 bytes before base64.
  std::vector<uint8_t> key = {'E', 'd'};
  key.insert(key.end(), KeyId.begin(), KeyId.end());
  key.insert(key.end(), PublicKey.begin(), PublicKey.end());
  return "untrusted comment: minisign public key of a test\n" + Base64(key) + "\n";
}

std::string TMinisignSigner::Sign(std::span<const uint8_t> content, bool prehashed,
                                  const std::string& trustedComment) const {
  std::vector<uint8_t> message(content.begin(), content.end());
  if (prehashed) {
    // The prehashed form signs the unkeyed BLAKE2b hash of the content,
    // crypto_generichash_BYTES_MAX (64) bytes long, instead of the content itself.
    message.assign(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(message.data(), message.size(), content.data(), content.size(), nullptr, 0);
  }
  std::array<uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), SecretKey.data());

  // The second byte is 'D' for the prehashed form and 'd' for the legacy one. The key id follows
  // so a verifier can match the key.
  std::vector<uint8_t> signatureLine = {'E', static_cast<uint8_t>(prehashed ? 'D' : 'd')};
  signatureLine.insert(signatureLine.end(), KeyId.begin(), KeyId.end());
  signatureLine.insert(signatureLine.end(), signature.begin(), signature.end());

  // The global signature covers the 64 signature bytes followed by the trusted comment's text, so
  // changing either of them breaks it.
  std::vector<uint8_t> global(signature.begin(), signature.end());
  global.insert(global.end(), trustedComment.begin(), trustedComment.end());
  std::array<uint8_t, 64> globalSignature{};
  crypto_sign_detached(globalSignature.data(), nullptr, global.data(), global.size(), SecretKey.data());

  return "untrusted comment: signature from a test key\n" + Base64(signatureLine) + "\ntrusted comment: " +
         trustedComment + "\n" + Base64(globalSignature) + "\n";
}

std::string TMinisignSigner::Sign(const std::string& content, const std::string& trustedComment) const {
  // The string's bytes are viewed as unsigned bytes without copying, and always signed in the
  // prehashed form.
  return Sign(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()), true, trustedComment);
}

}  // namespace fennolux::test
