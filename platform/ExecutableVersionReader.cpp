// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ExecutableVersionReader.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

namespace fennolux {
namespace {

// Reads a little-endian 16-bit value at `at` with no bounds check; its callers use it only inside
// buffers whose length they checked first.
uint16_t Le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Two 16-bit halves, the low one first: bytes 78 56 34 12 give 0x12345678.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(Le16(b, at)) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

struct TPeSection {
  char Name[8] = {};
  uint32_t VirtualAddress = 0;
  uint32_t MappedSize = 0;  ///< bytes of the section that come from the file
  uint32_t RawPointer = 0;
};

// Where the bytes at an RVA lie in the file, and how many of the section's file bytes
// follow from there.
struct TFilePlace {
  uint64_t Offset = 0;
  uint64_t Available = 0;
};

// Maps RVAs to file offsets through the section table and reads from the file it refers to; it
// holds a reference, so the byte source must outlive it.
class TPeImage {
 public:
  TPeImage(IByteSource& file, std::vector<TPeSection> sections) : File(file), Sections(std::move(sections)) {}

  std::optional<TFilePlace> Place(uint64_t rva) const {
    for (const TPeSection& section : Sections) {
      // An RVA belongs to a section only within its mapped file bytes, and the first section that
      // contains it wins. Example: VirtualAddress 0x1000, MappedSize 0x200, RawPointer 0x400 and
      // rva 0x1080 give offset 0x480 with 0x180 bytes available.
      if (rva < section.VirtualAddress || rva - section.VirtualAddress >= section.MappedSize) continue;
      const uint64_t into = rva - section.VirtualAddress;
      return TFilePlace{section.RawPointer + into, section.MappedSize - into};
    }
    return std::nullopt;
  }

  // `count` bytes at `rva`, all inside one section's file bytes, or nothing.
  std::optional<std::vector<uint8_t>> Read(uint64_t rva, uint64_t count) const {
    const auto place = Place(rva);
    // A read that would run past the section's file bytes fails whole, even when the file itself
    // has more bytes there.
    if (!place || count > place->Available) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (!File.ReadAt(place->Offset, bytes)) return std::nullopt;
    return bytes;
  }

  const std::vector<TPeSection>& AllSections() const { return Sections; }

 private:
  IByteSource& File;
  std::vector<TPeSection> Sections;
};

// One 8-byte directory entry: Name is an ID or, with the high bit set, a string offset; Target is
// a data entry offset or, with the high bit set, a subdirectory offset, both counted from the
// tree's start.
struct TResourceEntry {
  uint32_t Name = 0;
  uint32_t Target = 0;
  bool IsNamed() const { return (Name & 0x80000000u) != 0; }
  bool IsDirectory() const { return (Target & 0x80000000u) != 0; }
  uint32_t TargetOffset() const { return Target & 0x7FFFFFFFu; }
};

// The entries of the resource directory `offset` bytes into the resource tree.
std::optional<std::vector<TResourceEntry>> ReadResourceDirectory(const TPeImage& image, uint64_t treeRva,
                                                                 uint64_t offset) {
  // A directory starts with a 16-byte header whose last two 16-bit fields count the named and the
  // ID entries.
  const auto header = image.Read(treeRva + offset, 16);
  if (!header) return std::nullopt;
  const uint32_t count = uint32_t{Le16(*header, 12)} + Le16(*header, 14);
  // The entries follow the header, 8 bytes each, and the whole table must lie in one section's
  // file bytes: 3 named and 2 ID entries mean 40 bytes from offset+16.
  const auto table = image.Read(treeRva + offset + 16, uint64_t{count} * 8);
  if (!table) return std::nullopt;
  std::vector<TResourceEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) entries[i] = {Le32(*table, i * 8), Le32(*table, i * 8 + 4)};
  return entries;
}

// Returns the image and, through `treeRva`, the RVA of the resource tree; nullopt when there is no
// PE signature or no resource tree.
std::optional<TPeImage> ReadPeHeaders(IByteSource& file, uint64_t& treeRva) {
  const std::vector<uint8_t> dos = file.ReadUpTo(0, 64);
  if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  // The 32-bit value at 0x3C of the DOS header is the file offset of the PE signature.
  const uint32_t peOffset = Le32(dos, 0x3C);
  const std::vector<uint8_t> coff = file.ReadUpTo(peOffset, 24);
  if (coff.size() < 24 || std::memcmp(coff.data(), "PE\0\0", 4) != 0) return std::nullopt;
  const uint16_t sectionCount = Le16(coff, 6);
  const uint16_t optionalSize = Le16(coff, 20);
  const uint64_t optionalOffset = uint64_t{peOffset} + 24;
  const std::vector<uint8_t> optional = file.ReadUpTo(optionalOffset, optionalSize);
  if (optional.size() < optionalSize) return std::nullopt;

  std::vector<TPeSection> sections(sectionCount);
  // The section table follows the optional header, 40 bytes per section; a short read means the
  // file ends inside the table.
  const std::vector<uint8_t> table = file.ReadUpTo(optionalOffset + optionalSize, uint64_t{sectionCount} * 40);
  if (table.size() < size_t{sectionCount} * 40) return std::nullopt;
  for (size_t i = 0; i < sectionCount; ++i) {
    const std::span<const uint8_t> header = std::span<const uint8_t>(table).subspan(i * 40, 40);
    TPeSection& section = sections[i];
    std::memcpy(section.Name, header.data(), 8);
    const uint32_t virtualSize = Le32(header, 8);
    section.VirtualAddress = Le32(header, 12);
    const uint32_t rawSize = Le32(header, 16);
    section.RawPointer = Le32(header, 20);
    // Bytes past the virtual size are not mapped; a virtual size of 0 means the raw size
    // (old linkers leave it empty).
    section.MappedSize = virtualSize != 0 ? std::min(virtualSize, rawSize) : rawSize;
  }

  // The resource tree's place from the data directory (entry 2), when the optional header
  // has one; otherwise from the section named .rsrc.
  treeRva = 0;
  if (optional.size() >= 2) {
    const uint16_t magic = Le16(optional, 0);
    // countAt is where the data directory count lies: 108 for PE32+ (0x20B), 92 for PE32 (0x10B);
    // any other magic skips the data directory.
    const size_t countAt = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
    // More than 2 entries, and room for three 8-byte entries after the count, are needed to read
    // entry 2.
    if (countAt != 0 && optional.size() >= countAt + 4 && Le32(optional, countAt) > 2 &&
        optional.size() - (countAt + 4) >= 3 * 8) {
      treeRva = Le32(optional, countAt + 4 + 2 * 8);
    }
  }
  if (treeRva == 0) {
    for (const TPeSection& section : sections) {
      // Without a break, the last section named .rsrc gives the RVA.
      if (std::memcmp(section.Name, ".rsrc\0\0\0", 8) == 0) treeRva = section.VirtualAddress;
    }
  }
  // A zero RVA means neither the data directory nor a section named the resource tree.
  if (treeRva == 0) return std::nullopt;
  return TPeImage(file, std::move(sections));
}

class TElfFields {
 public:
  TElfFields(std::span<const uint8_t> bytes, bool bigEndian) : Bytes(bytes), Big(bigEndian) {}
  // Reads `width` bytes at `at` in the file's byte order: bytes 12 34 give 0x1234 when big-endian,
  // 0x3412 otherwise.
  uint64_t U(size_t at, size_t width) const {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
      const uint64_t byte = Bytes[at + i];
      value |= Big ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
    }
    return value;
  }

 private:
  std::span<const uint8_t> Bytes;
  bool Big;
};

struct TElfSection {
  uint32_t NameOffset = 0;
  uint32_t Type = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t Link = 0;
};

// SHT_NOBITS: the section takes no bytes in the file.
constexpr uint32_t SectionTypeNoBits = 8;
// SHN_XINDEX in the names index field: the real index is in section 0's Link.
constexpr uint16_t ExtendedIndex = 0xFFFF;
// Far above any real section table; keeps a damaged count from asking for gigabytes.
constexpr uint64_t MaxSectionTableSize = 16 << 20;

}  // namespace

std::optional<std::vector<uint8_t>> ReadPeVersionResource(IByteSource& file) {
  uint64_t treeRva = 0;
  const auto image = ReadPeHeaders(file, treeRva);
  if (!image) return std::nullopt;
  constexpr uint32_t VersionType = 16;
  constexpr uint32_t VersionName = 1;

  // Three fixed levels (type, name, language): the walk never follows an offset back up,
  // so a tree that points at itself cannot loop.
  const auto types = ReadResourceDirectory(*image, treeRva, 0);
  if (!types) return std::nullopt;
  // The version type must be an ID entry that leads to a directory of names.
  const auto type = std::find_if(types->begin(), types->end(), [](const TResourceEntry& e) {
    return !e.IsNamed() && e.Name == VersionType && e.IsDirectory();
  });
  if (type == types->end()) return std::nullopt;

  const auto names = ReadResourceDirectory(*image, treeRva, type->TargetOffset());
  if (!names || names->empty()) return std::nullopt;
  auto name = std::find_if(names->begin(), names->end(),
                           [](const TResourceEntry& e) { return !e.IsNamed() && e.Name == VersionName; });
  // Without name ID 1 the first name is taken; it must still lead to a directory of languages.
  if (name == names->end()) name = names->begin();
  if (!name->IsDirectory()) return std::nullopt;

  const auto languages = ReadResourceDirectory(*image, treeRva, name->TargetOffset());
  if (!languages || languages->empty()) return std::nullopt;
  // A file translated into several languages has one resource for each; Windows' loader
  // takes the language-neutral one, else (on an English system) US English, else the first.
  auto language = languages->begin();
  // Language-neutral first, then US English; when neither is there, the first entry stays.
  for (const uint32_t wanted : {0x0000u, 0x0409u}) {
    const auto found = std::find_if(languages->begin(), languages->end(),
                                    [&](const TResourceEntry& e) { return !e.IsNamed() && e.Name == wanted; });
    if (found != languages->end()) {
      language = found;
      break;
    }
  }
  // The language entry must lead to a data entry, not to a further directory.
  if (language->IsDirectory()) return std::nullopt;

  // A data entry holds the data's RVA and size; unlike the tree's own offsets, that RVA is mapped
  // again through Place.
  const auto dataEntry = image->Read(treeRva + language->TargetOffset(), 16);
  if (!dataEntry) return std::nullopt;
  const uint32_t dataRva = Le32(*dataEntry, 0);
  const uint32_t dataSize = Le32(*dataEntry, 4);
  const auto place = image->Place(dataRva);
  // The whole claimed size must lie in the section even though at most MaxVersionBlockSize bytes
  // are read: a size of 70000 with room for it reads 65536 bytes.
  if (!place || dataSize > place->Available) return std::nullopt;
  return image->Read(dataRva, std::min<uint64_t>(dataSize, MaxVersionBlockSize));
}

std::optional<std::vector<uint8_t>> ReadElfSection(IByteSource& file, std::string_view name) {
  const std::vector<uint8_t> header = file.ReadUpTo(0, 64);
  if (header.size() < 52 || std::memcmp(header.data(), "\x7F" "ELF", 4) != 0) return std::nullopt;
  // Byte 4 tells 32-bit (1) from 64-bit (2), byte 5 little-endian (1) from big-endian (2); any
  // other value is refused.
  const bool wide = header[4] == 2;
  if ((header[4] != 1 && !wide) || (header[5] != 1 && header[5] != 2)) return std::nullopt;
  // A 32-bit header is 52 bytes, a 64-bit one 64.
  if (wide && header.size() < 64) return std::nullopt;
  const TElfFields fields(header, header[5] == 2);
  const size_t word = wide ? 8 : 4;
  const uint64_t tableOffset = fields.U(wide ? 0x28 : 0x20, word);
  const uint64_t entrySize = fields.U(wide ? 0x3A : 0x2E, 2);
  uint64_t count = fields.U(wide ? 0x3C : 0x30, 2);
  uint64_t namesIndex = fields.U(wide ? 0x3E : 0x32, 2);
  // Entries smaller than a section header of this width (40 or 64 bytes) could not hold the fields
  // readSection takes.
  if (tableOffset == 0 || entrySize < (wide ? 64u : 40u)) return std::nullopt;

  const auto readSection = [&](std::span<const uint8_t> entry) {
    const TElfFields f(entry, header[5] == 2);
    return TElfSection{static_cast<uint32_t>(f.U(0, 4)), static_cast<uint32_t>(f.U(4, 4)),
                       f.U(wide ? 24 : 16, word), f.U(wide ? 32 : 20, word),
                       static_cast<uint32_t>(f.U(wide ? 40 : 24, 4))};
  };
  // Files with 0xFF00 sections or more keep the real count and names index in section 0.
  if (count == 0 || namesIndex == ExtendedIndex) {
    // Section 0 holds the real count in its Size and the real names index in its Link.
    const std::vector<uint8_t> first = file.ReadUpTo(tableOffset, entrySize);
    if (first.size() < entrySize) return std::nullopt;
    const TElfSection zero = readSection(first);
    if (count == 0) count = zero.Size;
    if (namesIndex == ExtendedIndex) namesIndex = zero.Link;
  }
  const uint64_t size = file.Size();
  // Dividing instead of multiplying keeps count * entrySize from overflowing: with size 1000,
  // tableOffset 900 and entrySize 64, at most 1 entry fits; the cap allows 262144 entries of 64
  // bytes.
  if (tableOffset > size || count > (size - tableOffset) / entrySize ||
      count > MaxSectionTableSize / entrySize || namesIndex >= count) {
    return std::nullopt;
  }
  const std::vector<uint8_t> table = file.ReadUpTo(tableOffset, count * entrySize);
  if (table.size() < count * entrySize) return std::nullopt;
  const auto section = [&](uint64_t index) {
    return readSection(std::span<const uint8_t>(table).subspan(static_cast<size_t>(index * entrySize), entrySize));
  };

  const TElfSection names = section(namesIndex);
  if (names.Offset > size || names.Size > size - names.Offset) return std::nullopt;
  std::string wanted(name);
  // The terminating zero is compared too, so a longer name that merely starts with `name` does not
  // match.
  wanted += '\0';
  for (uint64_t i = 0; i < count; ++i) {
    const TElfSection candidate = section(i);
    // A name offset past the names section names nothing.
    if (candidate.NameOffset >= names.Size) continue;
    const std::vector<uint8_t> text =
        file.ReadUpTo(names.Offset + candidate.NameOffset, std::min<uint64_t>(wanted.size(), names.Size - candidate.NameOffset));
    // Fewer bytes than wanted means the names section ended before the name did.
    if (text.size() != wanted.size() || std::memcmp(text.data(), wanted.data(), wanted.size()) != 0) continue;
    // A matching section without file bytes ends the search with nothing.
    if (candidate.Type == SectionTypeNoBits) return std::nullopt;
    if (candidate.Offset > size || candidate.Size > size - candidate.Offset) return std::nullopt;
    const std::vector<uint8_t> bytes = file.ReadUpTo(candidate.Offset, std::min(candidate.Size, MaxVersionBlockSize));
    // A read shorter than the capped section size means the file ended early.
    if (bytes.size() != std::min(candidate.Size, MaxVersionBlockSize)) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ReadExecutableVersionBlock(IByteSource& file) {
  const std::vector<uint8_t> magic = file.ReadUpTo(0, 4);
  // A PE file is recognized by its first two bytes; an ELF file needs all four.
  if (magic.size() >= 2 && magic[0] == 'M' && magic[1] == 'Z') return ReadPeVersionResource(file);
  if (magic.size() == 4 && std::memcmp(magic.data(), "\x7F" "ELF", 4) == 0) {
    return ReadElfSection(file, VersionSectionName);
  }
  return std::nullopt;
}

}  // namespace fennolux
