// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/PeBuilder.h"

#include <algorithm>
#include <cstring>

namespace fennolux::test {
namespace {

// Little-endian: 0x1234 appends 34 then 12.
void Append16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
  Append16(out, static_cast<uint16_t>(value));
  Append16(out, static_cast<uint16_t>(value >> 16));
}

// Zeros are appended up to the next multiple of `alignment`; an already aligned size gets none.
void Align(std::vector<uint8_t>& out, size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}

// Each UTF-16 unit is written little-endian, then a NUL unit: u"ab" gives 61 00 62 00 00 00.
std::vector<uint8_t> Utf16(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (const char16_t unit : text) Append16(bytes, unit);
  Append16(bytes, 0);
  return bytes;
}

// Alignment is measured from the start of `out`, so it is only right relative to the tree when the
// tree starts at offset 0, as in WriteVersionTree.
void WriteNode(std::vector<uint8_t>& out, const TVersionNode& node) {
  Align(out, 4);
  const size_t start = out.size();
  Append16(out, 0);
  // A text value is counted in UTF-16 units including its NUL, so "1.0" written as 8 bytes gives
  // 4. A binary value is counted in bytes.
  const uint16_t valueLength = node.ValueLengthField.value_or(
      static_cast<uint16_t>(node.Type == 1 ? node.Value.size() / 2 : node.Value.size()));
  Append16(out, valueLength);
  Append16(out, node.Type);
  const std::vector<uint8_t> key = Utf16(node.Key);
  out.insert(out.end(), key.begin(), key.end());
  // The padding between the key and the value falls inside this block and is counted in its
  // length.
  Align(out, 4);
  out.insert(out.end(), node.Value.begin(), node.Value.end());
  // Each child aligns itself first, so the padding between children is inside this block. Padding
  // after the last child is not, as the length is taken before any later block aligns.
  for (const TVersionNode& child : node.Children) WriteNode(out, child);
  // The length is patched only after the children are written, so it covers header, key, value and
  // every child; a set LengthField is written instead, whatever the real size.
  PutLe16(out, start, node.LengthField.value_or(static_cast<uint16_t>(out.size() - start)));
}

}  // namespace

// Overwrites bytes already in place; `at + 1` must lie inside the vector.
void PutLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  PutLe16(bytes, at, static_cast<uint16_t>(value));
  PutLe16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

TVersionNode TextNode(const std::u16string& key, const std::u16string& value) {
  return TVersionNode{key, 1, Utf16(value), {}, {}, {}};
}

std::vector<uint8_t> FixedPart(uint32_t fileVersionMS, uint32_t flagsMask, uint32_t flags, uint32_t fileType,
                               uint32_t fileSubtype) {
  std::vector<uint8_t> bytes;
  // Thirteen 32-bit fields make the 52 bytes. fileVersionMS goes into both the third and the fifth
  // field, each followed by a zero.
  for (const uint32_t field : {0xFEEF04BDu, 0x00010000u, fileVersionMS, 0u, fileVersionMS, 0u, flagsMask, flags, 4u,
                               fileType, fileSubtype, 0u, 0u}) {
    Append32(bytes, field);
  }
  return bytes;
}

TVersionNode TVersionContent::Tree() const {
  // With Fixed empty the root has no value and a value length of 0. StringFileInfo with its one
  // table is always added, even when Strings is empty.
  TVersionNode root{u"VS_VERSION_INFO", 0, Fixed.value_or(std::vector<uint8_t>{}), {}, {}, {}};
  TVersionNode table{TableName, 1, {}, {}, {}, {}};
  for (const auto& [key, value] : Strings) table.Children.push_back(TextNode(key, value));
  root.Children.push_back(TVersionNode{u"StringFileInfo", 1, {}, {}, {}, {table}});
  // A missing Translations drops VarFileInfo entirely, while an empty vector keeps it with an
  // empty Translation value. 0x04E40409 is written as 09 04 E4 04.
  if (Translations) {
    std::vector<uint8_t> value;
    for (const uint32_t translation : *Translations) Append32(value, translation);
    root.Children.push_back(
        TVersionNode{u"VarFileInfo", 1, {}, {}, {}, {TVersionNode{u"Translation", 0, value, {}, {}, {}}}});
  }
  return root;
}

std::vector<uint8_t> WriteVersionTree(const TVersionNode& root) {
  std::vector<uint8_t> out;
  WriteNode(out, root);
  return out;
}

TPeBuilder& TPeBuilder::Version(std::vector<uint8_t> block) {
  VersionBlock = std::move(block);
  return *this;
}

TPeBuilder& TPeBuilder::Wide() {
  Is64 = true;
  return *this;
}

TPeBuilder& TPeBuilder::OtherType(uint32_t typeId) {
  OtherTypes.push_back(typeId);
  return *this;
}

TPeBuilder& TPeBuilder::Translation(uint16_t languageId, std::vector<uint8_t> block) {
  Translations.emplace_back(languageId, std::move(block));
  return *this;
}

TPeBuilder& TPeBuilder::VersionName(uint32_t nameId) {
  NameId = nameId;
  return *this;
}

TPeBuilder& TPeBuilder::WithoutDataDirectory() {
  DataDirectory = false;
  return *this;
}

std::vector<uint8_t> TPeBuilder::Build() const {
  TPeLayout layout;
  // Build and Layout share BuildWithLayout, so the offsets Layout returns match the bytes Build
  // returns.
  return BuildWithLayout(layout);
}

TPeLayout TPeBuilder::Layout() const {
  TPeLayout layout;
  BuildWithLayout(layout);
  return layout;
}

std::vector<uint8_t> TPeBuilder::BuildWithLayout(TPeLayout& layout) const {
  constexpr uint32_t TextRva = 0x1000;
  constexpr uint32_t ResourceRva = 0x2000;
  constexpr uint32_t FileAlignment = 0x200;
  constexpr uint32_t VersionType = 16;

  // The resource tree: one directory per level, leaves in ID order as Windows' tools sort them.
  struct TLeaf {
    uint32_t Type;
    uint32_t Name;
    std::vector<uint8_t> Data;
    uint16_t Language = 0x0409;
  };
  std::vector<TLeaf> leaves;
  // Each extra type gets name 1, the default language 0x0409 and 16 bytes of 0xAB.
  for (const uint32_t type : OtherTypes) leaves.push_back({type, 1, std::vector<uint8_t>(16, 0xAB)});
  if (VersionBlock) leaves.push_back({VersionType, NameId, *VersionBlock});
  // Version's block and every translation share type 16 and NameId. Version's block takes TLeaf's
  // default language 0x0409.
  for (const auto& [language, block] : Translations) leaves.push_back({VersionType, NameId, block, language});
  // The stable sort orders leaves by type, then language. Leaves with equal keys keep the order in
  // which they were added.
  std::stable_sort(leaves.begin(), leaves.end(), [](const TLeaf& a, const TLeaf& b) {
    return a.Type != b.Type ? a.Type < b.Type : a.Language < b.Language;
  });

  std::vector<uint8_t> tree;
  // A directory is 16 header bytes plus 8 per entry. Only the entry count at offset 14 is set,
  // counted among the ID entries. The lambda returns the directory's offset within `tree`.
  const auto directory = [&](size_t entries) {
    const size_t at = tree.size();
    tree.resize(at + 16 + entries * 8, 0);
    PutLe16(tree, at + 14, static_cast<uint16_t>(entries));
    return at;
  };
  // One type entry per type; the languages of one type and name share their directories.
  std::vector<size_t> firstOfType;
  for (size_t i = 0; i < leaves.size(); ++i) {
    // Leaves are sorted, so a type starts where Type changes: types 3, 16, 16, 24 give firstOfType
    // 0, 1, 3.
    if (i == 0 || leaves[i].Type != leaves[i - 1].Type) firstOfType.push_back(i);
  }
  const size_t types = directory(firstOfType.size());
  std::vector<size_t> dataEntries(leaves.size());
  for (size_t t = 0; t < firstOfType.size(); ++t) {
    const size_t first = firstOfType[t];
    const size_t end = t + 1 < firstOfType.size() ? firstOfType[t + 1] : leaves.size();
    // Each type gets a name directory with a single entry, so all leaves of one type are filed
    // under the first leaf's Name.
    const size_t names = directory(1);
    PutLe32(tree, types + 16 + t * 8, leaves[first].Type);
    // The high bit marks an entry that points to a subdirectory. The offset is counted from the
    // start of `tree`, which becomes the start of .rsrc.
    PutLe32(tree, types + 16 + t * 8 + 4, 0x80000000u | static_cast<uint32_t>(names));
    const size_t languages = directory(end - first);
    PutLe32(tree, names + 16, leaves[first].Name);
    PutLe32(tree, names + 20, 0x80000000u | static_cast<uint32_t>(languages));
    for (size_t i = first; i < end; ++i) {
      PutLe32(tree, languages + 16 + (i - first) * 8, leaves[i].Language);
      // Only a placeholder here, because the data entries go after the whole language directory,
      // whose size must be known first.
      PutLe32(tree, languages + 16 + (i - first) * 8 + 4, 0);  // filled below
    }
    for (size_t i = first; i < end; ++i) {
      // Each 16-byte data entry follows its type's language directory, before the next type's
      // directories. Its offset has no high bit, which marks it as a leaf.
      PutLe32(tree, languages + 16 + (i - first) * 8 + 4, static_cast<uint32_t>(tree.size()));
      dataEntries[i] = tree.size();
      tree.resize(tree.size() + 16, 0);
    }
  }
  // Resource data comes after every directory and data entry, each piece aligned to 8. The entry's
  // first field is its RVA (ResourceRva plus its offset in the tree); its second is the size.
  for (size_t i = 0; i < leaves.size(); ++i) {
    Align(tree, 8);
    PutLe32(tree, dataEntries[i], ResourceRva + static_cast<uint32_t>(tree.size()));
    PutLe32(tree, dataEntries[i] + 4, static_cast<uint32_t>(leaves[i].Data.size()));
    // Only the version leaf in language 0x0409 is recorded in the layout; offsets here are still
    // relative to the tree.
    if (leaves[i].Type == VersionType && leaves[i].Language == 0x0409) {
      layout.VersionDataEntry = dataEntries[i];
      layout.VersionData = tree.size();
    }
    tree.insert(tree.end(), leaves[i].Data.begin(), leaves[i].Data.end());
  }
  const auto resourceSize = static_cast<uint32_t>(tree.size());

  // A 64-byte DOS header with only "MZ" and, at 0x3C, the offset 0x40 of the PE signature, so the
  // PE header follows it directly.
  std::vector<uint8_t> file(0x40, 0);
  file[0] = 'M';
  file[1] = 'Z';
  PutLe32(file, 0x3C, 0x40);
  layout.PeHeader = file.size();
  file.insert(file.end(), {'P', 'E', 0, 0});
  // The optional header is 96 bytes (PE32) or 112 (PE32+) of fixed fields plus 16 data directories
  // of 8 bytes: 224 or 240.
  const uint16_t optionalSize = Is64 ? 240 : 224;
  Append16(file, Is64 ? 0x8664 : 0x014C);
  Append16(file, 2);  // sections
  Append32(file, 0);
  Append32(file, 0);
  Append32(file, 0);
  Append16(file, optionalSize);
  Append16(file, 0x0102);
  const size_t optional = file.size();
  file.resize(optional + optionalSize, 0);
  PutLe16(file, optional, Is64 ? 0x20B : 0x10B);
  // NumberOfRvaAndSizes lies at offset 92 in PE32 and 108 in PE32+. The resource directory is
  // entry 2, 16 bytes past the first directory. Without the data directory the count is 0 and no
  // entry is written.
  const size_t directoriesCount = optional + (Is64 ? 108 : 92);
  PutLe32(file, directoriesCount, DataDirectory ? 16 : 0);
  if (DataDirectory) {
    PutLe32(file, directoriesCount + 4 + 2 * 8, ResourceRva);
    PutLe32(file, directoriesCount + 4 + 2 * 8 + 4, resourceSize);
  }
  layout.SectionTable = file.size();
  const auto sectionHeader = [&](const char* name, uint32_t virtualSize, uint32_t rva, uint32_t rawSize,
                                 uint32_t rawPointer) {
    const size_t at = file.size();
    file.resize(at + 40, 0);
    std::memcpy(file.data() + at, name, std::strlen(name));
    PutLe32(file, at + 8, virtualSize);
    PutLe32(file, at + 12, rva);
    PutLe32(file, at + 16, rawSize);
    PutLe32(file, at + 20, rawPointer);
  };
  // The raw size is rounded up to the file alignment: 300 bytes give 0x200, 0x201 give 0x400.
  const uint32_t resourceRaw = (resourceSize + FileAlignment - 1) / FileAlignment * FileAlignment;
  // .text has 16 virtual bytes in one 0x200 raw block at file offset 0x200. .rsrc starts at file
  // offset 0x400.
  sectionHeader(".text", 0x10, TextRva, FileAlignment, FileAlignment);
  sectionHeader(".rsrc", resourceSize, ResourceRva, resourceRaw, 2 * FileAlignment);
  // The headers are padded to 0x200, .text's single byte follows, and padding to 0x400 puts .rsrc
  // where its section header says.
  file.resize(FileAlignment, 0);
  file.push_back(0xC3);  // ret
  file.resize(2 * FileAlignment, 0);
  layout.ResourceSection = file.size();
  // The offsets recorded in the tree become file offsets by adding the section start 0x400.
  layout.TypeDirectory = file.size() + types;
  layout.VersionDataEntry += file.size();
  layout.VersionData += file.size();
  layout.ResourceRva = ResourceRva;
  file.insert(file.end(), tree.begin(), tree.end());
  // The resource bytes are padded to the rounded raw size before the 0xEE trailer is added.
  file.resize(2 * FileAlignment + resourceRaw, 0);
  // Data behind the last section (installers keep their payload there): a reader that
  // forgets the section's end finds bytes here instead of the file's end.
  file.resize(file.size() + FileAlignment, 0xEE);
  return file;
}

}  // namespace fennolux::test
