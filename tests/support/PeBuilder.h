// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fennolux::test {

/// One block of a version resource tree as written: header, key, value, children. The two
/// length fields are computed unless a test sets a lie.
struct TVersionNode {
  std::u16string Key;
  uint16_t Type = 1;  ///< 1 text, 0 binary
  std::vector<uint8_t> Value;
  std::optional<uint16_t> ValueLengthField;  ///< default: UTF-16 units for text, bytes for binary
  std::optional<uint16_t> LengthField;       ///< default: the block's real length
  std::vector<TVersionNode> Children;
};

/// A text block ("CompanyName" = "..."): UTF-16LE with its NUL.
TVersionNode TextNode(const std::u16string& key, const std::u16string& value);

/// The 52 bytes of a fixed part with signature 0xFEEF04BD.
std::vector<uint8_t> FixedPart(uint32_t fileVersionMS, uint32_t flagsMask, uint32_t flags, uint32_t fileType,
                               uint32_t fileSubtype);

/// What a usual version resource holds; Build turns it into the tree Windows' resource
/// compiler writes (VS_VERSION_INFO, StringFileInfo with one table, VarFileInfo).
struct TVersionContent {
  std::optional<std::vector<uint8_t>> Fixed = FixedPart(0x00010004, 0x3F, 0x02, 1, 0);
  std::u16string TableName = u"040904E4";
  std::vector<std::pair<std::u16string, std::u16string>> Strings;
  std::optional<std::vector<uint32_t>> Translations = std::vector<uint32_t>{0x04E40409};

  TVersionNode Tree() const;
};

/// The bytes of a tree, each block on a 32-bit boundary from the start.
std::vector<uint8_t> WriteVersionTree(const TVersionNode& root);

/// Where the parts of a built PE file lie, for tests that damage them.
struct TPeLayout {
  size_t PeHeader = 0;         ///< "PE\0\0"
  size_t SectionTable = 0;
  size_t ResourceSection = 0;  ///< file offset of .rsrc
  size_t TypeDirectory = 0;    ///< file offset of the resource tree's root directory
  size_t VersionDataEntry = 0; ///< file offset of RT_VERSION's IMAGE_RESOURCE_DATA_ENTRY
  size_t VersionData = 0;      ///< file offset of the version block
  uint32_t ResourceRva = 0;
};

/// A minimal Windows program: DOS header, PE header (PE32 or PE32+), a .text and a .rsrc
/// section; the resource tree holds the given resource types (RT_ICON, RT_MANIFEST, ...,
/// each with a few bytes) and, when one is given, RT_VERSION with the version block;
/// 512 bytes of 0xEE follow the last section, as an installer's payload does.
class TPeBuilder {
 public:
  TPeBuilder& Version(std::vector<uint8_t> block);
  TPeBuilder& Wide();                       ///< PE32+ (64-bit) optional header
  TPeBuilder& OtherType(uint32_t typeId);   ///< another resource type, kept in ID order
  TPeBuilder& VersionName(uint32_t nameId); ///< RT_VERSION's name ID (1 by default)
  /// RT_VERSION in one more language (a translated file has one per language); the
  /// languages are kept in ID order, Version's block is US English (0x0409).
  TPeBuilder& Translation(uint16_t languageId, std::vector<uint8_t> block);
  TPeBuilder& WithoutDataDirectory();       ///< NumberOfRvaAndSizes 0: only the section name tells
  std::vector<uint8_t> Build() const;
  TPeLayout Layout() const;

 private:
  std::vector<uint8_t> BuildWithLayout(TPeLayout& layout) const;

  std::optional<std::vector<uint8_t>> VersionBlock;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Translations;
  bool Is64 = false;
  std::vector<uint32_t> OtherTypes;
  uint32_t NameId = 1;
  bool DataDirectory = true;
};

void PutLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

}  // namespace fennolux::test
