// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fennolux::test {

/// A minimal ELF file: the header, the sections' bytes, then the section table with the
/// null section, .shstrtab and the given sections in order. 32 or 64 bit, either byte order.
class TElfBuilder {
 public:
  TElfBuilder& Wide(bool wide);
  TElfBuilder& BigEndian(bool big);
  /// A section with these bytes; type 1 is PROGBITS, 8 NOBITS (its bytes are then not written).
  TElfBuilder& Section(const std::string& name, std::vector<uint8_t> bytes, uint32_t type = 1);
  /// Writes the section count and the names index the way files with 0xFF00 sections or
  /// more must: 0 and 0xFFFF in the header, the real values in section 0.
  TElfBuilder& ExtendedNumbering();

  std::vector<uint8_t> Build() const;
  /// File offset of section `index`'s header (0 is the null section, 1 .shstrtab).
  size_t SectionHeaderOffset(size_t index) const;
  /// Offsets inside a section header of its sh_offset and sh_size fields.
  size_t OffsetField() const { return Is64 ? 24 : 16; }
  size_t SizeField() const { return Is64 ? 32 : 20; }
  void PutWord(std::vector<uint8_t>& file, size_t at, uint64_t value, size_t width) const;

 private:
  struct TSection {
    std::string Name;
    std::vector<uint8_t> Bytes;
    uint32_t Type;
  };
  size_t TableOffset() const;

  bool Is64 = true;
  bool Big = false;
  bool Extended = false;
  std::vector<TSection> Sections;
};

}  // namespace fennolux::test
