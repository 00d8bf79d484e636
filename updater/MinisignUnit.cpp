// SPDX-License-Identifier: GPL-3.0-or-later
#include "updater/MinisignUnit.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/FileHandle.h"
#include "common/OsError.h"

namespace fennolux {
namespace {

constexpr std::string_view UntrustedPrefix = "untrusted comment:";
constexpr std::string_view TrustedPrefix = "trusted comment: ";
constexpr size_t SignatureBytes = 64;

void InitSodium() {
  // sodium_init is idempotent and thread-safe; libsodium wants it before any other call.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Exactly `size` bytes from base64 text, or nothing.
template <size_t N>
std::optional<std::array<uint8_t, N>> DecodeBase64(std::string_view text) {
  text = TrimBlanks(text);
  std::array<uint8_t, N> bytes{};
  // One byte of room more than wanted, so a longer value shows as too long, not as cut.
  std::array<uint8_t, N + 1> room{};
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(room.data(), room.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != N) {
    return std::nullopt;
  }
  std::memcpy(bytes.data(), room.data(), N);
  return bytes;
}

// The lines of a text, each without its line end.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::array<uint8_t, crypto_generichash_BYTES_MAX> Blake2b512(const std::filesystem::path& file) {
  // The updater wrote the file itself: a regular file, opened the one way common/ knows.
  TFileHandle handle(OpenRegularFile(file));
  if (handle.Fd < 0) ThrowLastOsError(("open " + file.string()).c_str());
  crypto_generichash_state state;
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  ReadChunks(handle.Fd, file, [&state](std::span<const uint8_t> chunk) {
    crypto_generichash_update(&state, chunk.data(), static_cast<unsigned long long>(chunk.size()));
  });
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

std::optional<TMinisignKey> ParseMinisignKey(std::string_view text) {
  InitSodium();
  // The key is the first line that is neither empty nor the untrusted comment.
  for (const std::string_view line : SplitLines(text)) {
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.starts_with(UntrustedPrefix)) continue;
    const auto bytes = DecodeBase64<42>(trimmed);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    TMinisignKey key;
    std::memcpy(key.KeyId.data(), bytes->data() + 2, key.KeyId.size());
    std::memcpy(key.PublicKey.data(), bytes->data() + 10, key.PublicKey.size());
    return key;
  }
  return std::nullopt;
}

TSignatureCheck VerifyMinisign(const std::filesystem::path& file, std::string_view signatureText,
                               const TMinisignKey& key, std::string_view trustedComment) {
  InitSodium();
  const std::vector<std::string_view> lines = SplitLines(signatureText);
  if (lines.size() < 4 || !lines[0].starts_with(UntrustedPrefix) || !lines[2].starts_with(TrustedPrefix)) {
    return TSignatureCheck::Malformed;
  }
  const auto signature = DecodeBase64<2 + 8 + SignatureBytes>(lines[1]);
  const auto globalSignature = DecodeBase64<SignatureBytes>(lines[3]);
  if (!signature || !globalSignature) return TSignatureCheck::Malformed;
  // Only the prehashed form: the legacy "Ed" would have the file read whole (see the header).
  if ((*signature)[0] != 'E' || (*signature)[1] != 'D') return TSignatureCheck::Malformed;
  if (std::memcmp(signature->data() + 2, key.KeyId.data(), key.KeyId.size()) != 0) return TSignatureCheck::OtherKey;
  const uint8_t* fileSignature = signature->data() + 10;

  // The trusted comment is bound to the signature: a changed comment fails here even when
  // the file's own signature holds.
  const std::string_view signedComment = lines[2].substr(TrustedPrefix.size());
  std::vector<uint8_t> global(fileSignature, fileSignature + SignatureBytes);
  global.insert(global.end(), signedComment.begin(), signedComment.end());
  if (crypto_sign_verify_detached(globalSignature->data(), global.data(), global.size(), key.PublicKey.data()) != 0) {
    return TSignatureCheck::BadSignature;
  }
  // Before the file is read: a signature meant for another file need not be hashed against this one.
  if (signedComment != trustedComment) return TSignatureCheck::OtherComment;

  const auto digest = Blake2b512(file);
  return crypto_sign_verify_detached(fileSignature, digest.data(), digest.size(), key.PublicKey.data()) == 0
             ? TSignatureCheck::Valid
             : TSignatureCheck::BadSignature;
}

}  // namespace fennolux
