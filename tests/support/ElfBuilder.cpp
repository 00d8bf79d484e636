// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ElfBuilder.h"

#include <cstring>

namespace fennolux::test {

TElfBuilder& TElfBuilder::Wide(bool wide) {
  Is64 = wide;
  return *this;
}

TElfBuilder& TElfBuilder::BigEndian(bool big) {
  Big = big;
  return *this;
}

TElfBuilder& TElfBuilder::Section(const std::string& name, std::vector<uint8_t> bytes, uint32_t type) {
  Sections.push_back({name, std::move(bytes), type});
  return *this;
}

TElfBuilder& TElfBuilder::ExtendedNumbering() {
  Extended = true;
  return *this;
}

// Writes the low width bytes, least significant first, mirrored when Big: 0x0102 at width 2 gives
// 02 01 or 01 02. Higher bytes are dropped, and at + width must lie inside file.
void TElfBuilder::PutWord(std::vector<uint8_t>& file, size_t at, uint64_t value, size_t width) const {
  for (size_t i = 0; i < width; ++i) {
    file[at + (Big ? width - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Repeats Build's layout: header, names, then bytes of non-NOBITS sections, rounded up to 8. For
// 64-bit with a 1-byte .text, the names take 17 bytes, so 64 + 17 + 1 = 82 rounds up to 88. It
// must stay in step with Build.
size_t TElfBuilder::TableOffset() const {
  std::string names(1, '\0');
  size_t at = Is64 ? 64 : 52;
  for (const TSection& section : Sections) names += section.Name + '\0';
  at += names.size() + std::string(".shstrtab").size() + 1;
  for (const TSection& section : Sections) {
    if (section.Type != 8) at += section.Bytes.size();
  }
  return (at + 7) / 8 * 8;
}

size_t TElfBuilder::SectionHeaderOffset(size_t index) const { return TableOffset() + index * (Is64 ? 64 : 40); }

std::vector<uint8_t> TElfBuilder::Build() const {
  const size_t headerSize = Is64 ? 64 : 52;
  const size_t entrySize = Is64 ? 64 : 40;
  const size_t word = Is64 ? 8 : 4;
  std::vector<uint8_t> file(headerSize, 0);
  std::memcpy(file.data(), "\x7F" "ELF", 4);
  // Class 1 or 2 for 32 or 64 bit, data 1 or 2 for little or big endian, version 1.
  file[4] = Is64 ? 2 : 1;
  file[5] = Big ? 2 : 1;
  file[6] = 1;

  // .shstrtab first: "\0", each section's name, ".shstrtab".
  std::string names(1, '\0');
  std::vector<size_t> nameOffsets;
  for (const TSection& section : Sections) {
    nameOffsets.push_back(names.size());
    names += section.Name + '\0';
  }
  const size_t ownName = names.size();
  names += ".shstrtab";
  names += '\0';
  const size_t namesOffset = file.size();
  file.insert(file.end(), names.begin(), names.end());
  std::vector<size_t> offsets;
  for (const TSection& section : Sections) {
    // A NOBITS section still gets the offset where its bytes would start, and its byte count as
    // size.
    offsets.push_back(file.size());
    if (section.Type != 8) file.insert(file.end(), section.Bytes.begin(), section.Bytes.end());
  }
  file.resize(TableOffset(), 0);
  const size_t table = file.size();
  // Two more entries than sections: the null section at 0 and .shstrtab at 1.
  const size_t count = Sections.size() + 2;
  file.resize(table + count * entrySize, 0);
  const auto header = [&](size_t index, size_t name, uint32_t type, uint64_t offset, uint64_t size) {
    const size_t at = table + index * entrySize;
    PutWord(file, at, name, 4);
    PutWord(file, at + 4, type, 4);
    PutWord(file, at + OffsetField(), offset, word);
    PutWord(file, at + SizeField(), size, word);
  };
  header(1, ownName, 3, namesOffset, names.size());
  for (size_t i = 0; i < Sections.size(); ++i) {
    header(i + 2, nameOffsets[i], Sections[i].Type, offsets[i], Sections[i].Bytes.size());
  }
  if (Extended) {
    header(0, 0, 0, 0, count);
    PutWord(file, table + (Is64 ? 40 : 24), 1, 4);  // sh_link: the names index
  }
  // The ELF header's e_shoff, e_shentsize, e_shnum and e_shstrndx sit at different offsets per
  // class; the names index is 1, .shstrtab.
  PutWord(file, Is64 ? 0x28 : 0x20, table, word);
  PutWord(file, Is64 ? 0x3A : 0x2E, entrySize, 2);
  PutWord(file, Is64 ? 0x3C : 0x30, Extended ? 0 : count, 2);
  PutWord(file, Is64 ? 0x3E : 0x32, Extended ? 0xFFFF : 1, 2);
  return file;
}

}  // namespace fennolux::test
