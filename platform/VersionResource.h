// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fennolux {

/// The fixed part of a version resource (VS_FIXEDFILEINFO), fields in file order.
struct TFixedFileInfo {
  static constexpr uint32_t SignatureValue = 0xFEEF04BD;
  static constexpr size_t ByteSize = 52;

  uint32_t Signature = 0;
  uint32_t StrucVersion = 0;
  uint32_t FileVersionMS = 0;
  uint32_t FileVersionLS = 0;
  uint32_t ProductVersionMS = 0;
  uint32_t ProductVersionLS = 0;
  uint32_t FileFlagsMask = 0;
  uint32_t FileFlags = 0;
  uint32_t FileOS = 0;
  uint32_t FileType = 0;
  uint32_t FileSubtype = 0;
  uint32_t FileDateMS = 0;
  uint32_t FileDateLS = 0;
};

/// A version resource block (VS_VERSIONINFO, the bytes a PE file's RT_VERSION resource or
/// our own executable's version section holds), queried the way Windows' VerQueryValueW
/// does: by a path of block names from the root, compared without regard to ASCII letter
/// case. The block is outside input: every length in it is checked against the bytes there
/// are, a node reaching past its parent is cut at the parent's end, and nothing here throws
/// on bad data; what cannot be found is simply not there.
/// Holds its own copy of the bytes. Thread contract: const methods may run concurrently.
class TVersionResource {
 public:
  explicit TVersionResource(std::span<const uint8_t> block) : Block(block.begin(), block.end()) {}

  /// The value bytes of the block at `path` ("\" or "" for the root, "\VarFileInfo\Translation",
  /// "\StringFileInfo\040904E4\CompanyName"), cut at the block's end; nullopt when a block
  /// on the path is missing or malformed. The view lives as long as this object.
  std::optional<std::span<const uint8_t>> QueryValue(std::string_view path) const;

  /// The root's value as the fixed part, when it is at least 52 bytes and carries the
  /// signature 0xFEEF04BD.
  std::optional<TFixedFileInfo> FixedInfo() const;
  /// The first 32-bit entry of "\VarFileInfo\Translation": language in the low 16 bits,
  /// code page in the high 16 bits.
  std::optional<uint32_t> FirstTranslation() const;
  /// The text of the block at `path` as UTF-8, up to its first NUL or the block's end;
  /// UTF-16 that does not pair up becomes U+FFFD.
  std::optional<std::string> QueryText(std::string_view path) const;

 private:
  std::vector<uint8_t> Block;
};

/// UTF-16LE code units to UTF-8, stopping at the first NUL; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);

}  // namespace fennolux
