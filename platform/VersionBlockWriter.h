// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/VersionResource.h"

namespace fennolux {

/// One "key = value" text of a version resource's string table.
struct TVersionStringEntry {
  std::u16string_view Key;
  std::u16string_view Value;
};

/// What a version resource block says: the fixed part, one string table and one translation.
struct TVersionBlockContent {
  TFixedFileInfo Fixed;
  std::u16string_view TableName;  ///< "040904E4": language and code page as 8 hex digits
  uint32_t Translation = 0;       ///< language in the low 16 bits, code page in the high 16
  std::span<const TVersionStringEntry> Strings;
};

/// Lays out a VS_VERSIONINFO block the way Windows' resource compiler does, at compile
/// time, so the build can place our own version resource in the executable without a tool
/// of its own. Counts only when `out` is null.
class TVersionBlockWriter {
 public:
  constexpr explicit TVersionBlockWriter(uint8_t* out) : Out(out) {}

  constexpr void Write(const TVersionBlockContent& content) {
    const size_t root = Begin(u"VS_VERSION_INFO", TFixedFileInfo::ByteSize, 0);
    const TFixedFileInfo& f = content.Fixed;
    for (const uint32_t field : {f.Signature, f.StrucVersion, f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS,
                                 f.ProductVersionLS, f.FileFlagsMask, f.FileFlags, f.FileOS, f.FileType,
                                 f.FileSubtype, f.FileDateMS, f.FileDateLS}) {
      Put32(field);
    }
    Pad();
    const size_t stringInfo = Begin(u"StringFileInfo", 0, 1);
    const size_t table = Begin(content.TableName, 0, 1);
    for (const TVersionStringEntry& entry : content.Strings) {
      Pad();
      const size_t text = Begin(entry.Key, static_cast<uint16_t>(entry.Value.size() + 1), 1);
      PutText(entry.Value);
      End(text);
    }
    End(table);
    End(stringInfo);
    Pad();
    const size_t varInfo = Begin(u"VarFileInfo", 0, 1);
    const size_t translation = Begin(u"Translation", 4, 0);
    Put32(content.Translation);
    End(translation);
    End(varInfo);
    End(root);
  }

  constexpr size_t Size() const { return Pos; }

 private:
  constexpr void Put8(uint8_t value) {
    if (Out != nullptr) Out[Pos] = value;
    ++Pos;
  }
  constexpr void Put16(uint16_t value) {
    Put8(static_cast<uint8_t>(value));
    Put8(static_cast<uint8_t>(value >> 8));
  }
  constexpr void Put32(uint32_t value) {
    Put16(static_cast<uint16_t>(value));
    Put16(static_cast<uint16_t>(value >> 16));
  }
  constexpr void PutText(std::u16string_view text) {
    for (const char16_t unit : text) Put16(unit);
    Put16(0);
  }
  constexpr void Pad() {
    while (Pos % 4 != 0) Put8(0);
  }
  constexpr size_t Begin(std::u16string_view key, uint16_t valueLength, uint16_t type) {
    const size_t start = Pos;
    Put16(0);  // the length, filled in by End
    Put16(valueLength);
    Put16(type);
    PutText(key);
    Pad();
    return start;
  }
  constexpr void End(size_t start) {
    if (Out == nullptr) return;
    const size_t length = Pos - start;
    Out[start] = static_cast<uint8_t>(length);
    Out[start + 1] = static_cast<uint8_t>(length >> 8);
  }

  uint8_t* Out;
  size_t Pos = 0;
};

/// Size in bytes of the block WriteVersionBlock makes of `content`.
constexpr size_t VersionBlockSize(const TVersionBlockContent& content) {
  TVersionBlockWriter counter(nullptr);
  counter.Write(content);
  return counter.Size();
}

/// The VS_VERSIONINFO block of `content`; Size must be VersionBlockSize(content).
template <size_t Size>
constexpr std::array<uint8_t, Size> WriteVersionBlock(const TVersionBlockContent& content) {
  std::array<uint8_t, Size> block{};
  TVersionBlockWriter writer(block.data());
  writer.Write(content);
  return block;
}

}  // namespace fennolux
