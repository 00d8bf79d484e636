// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TiffBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fennolux::test {

namespace {

// Turns values into bytes, each value lowest byte first, so uint16_t 0x1234 gives 34 12;
// TEntry::Value holds this form and ValueBytes reverses it per word for big-endian output.
template <typename T>
std::vector<uint8_t> LittleEndianBytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes;
  for (T value : values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return bytes;
}

}  // namespace

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Add(TEntry entry) {
  Entries.push_back(std::move(entry));
  return *this;
}

// The count includes the terminating zero, so "AB" becomes 3 bytes of type 2 and fits inline in
// the value field.
TTiffDirectoryBuilder& TTiffDirectoryBuilder::Ascii(uint16_t id, std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return Bytes(id, 2, bytes);
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Bytes(uint16_t id, uint16_t type, const std::vector<uint8_t>& bytes) {
  // WordSize 1 means big-endian output leaves these bytes in the given order.
  return Add({id, type, static_cast<int32_t>(bytes.size()), bytes, 1, {}, nullptr});
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Shorts(uint16_t id, const std::vector<uint16_t>& values, uint16_t type) {
  // Count is the number of values, not bytes: two shorts make 4 bytes and still sit inline.
  return Add({id, type, static_cast<int32_t>(values.size()), LittleEndianBytes(values), 2, {}, nullptr});
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Longs(uint16_t id, const std::vector<uint32_t>& values, uint16_t type) {
  return Add({id, type, static_cast<int32_t>(values.size()), LittleEndianBytes(values), 4, {}, nullptr});
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Rationals(uint16_t id, const std::vector<std::pair<uint32_t, uint32_t>>& values,
                                                        uint16_t type) {
  // Each pair becomes two 4-byte words, numerator first; with WordSize 4 big-endian output turns
  // each word alone and keeps that order. Every pair is 8 bytes, so rationals always go to the
  // value area.
  std::vector<uint32_t> words;
  for (const auto& [numerator, denominator] : values) {
    words.push_back(numerator);
    words.push_back(denominator);
  }
  return Add({id, type, static_cast<int32_t>(values.size()), LittleEndianBytes(words), 4, {}, nullptr});
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Floats(uint16_t id, const std::vector<float>& values) {
  return Add({id, 11, static_cast<int32_t>(values.size()), LittleEndianBytes(values), 4, {}, nullptr});
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Doubles(uint16_t id, const std::vector<double>& values) {
  // WordSize 8 makes big-endian output reverse the whole double, not its halves.
  return Add({id, 12, static_cast<int32_t>(values.size()), LittleEndianBytes(values), 8, {}, nullptr});
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Raw(uint16_t id, uint16_t type, int32_t count, uint32_t valueField) {
  // Setting Field makes Build write valueField verbatim and skip Value, so the offset or inline
  // value may point anywhere.
  return Add({id, type, count, {}, 1, valueField, nullptr});
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::Pointer(uint16_t id, const TTiffDirectoryBuilder& target, uint16_t type) {
  // Only the address of target is kept; Build resolves it through OffsetOf, so target may still
  // gain entries afterwards but must belong to the same TTiffBuilder.
  return Add({id, type, 1, {}, 1, {}, &target});
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::CountField(uint16_t count) {
  // Only the written count changes; every entry is still written and the layout still follows the
  // real entries.
  Count = count;
  return *this;
}

TTiffDirectoryBuilder& TTiffDirectoryBuilder::NextField(int32_t offset) {
  Next = offset;
  return *this;
}

TTiffDirectoryBuilder& TTiffBuilder::Directory() {
  // A deque keeps references to earlier directories valid on emplace_back, which Pointer's stored
  // address relies on.
  Directories.emplace_back();
  return Directories.back();
}

TTiffDirectoryBuilder& TTiffBuilder::SubDirectory() {
  TTiffDirectoryBuilder& directory = Directory();
  // It is still laid out in creation order; only the IFD0 choice and next-offset linking skip it.
  directory.InChain = false;
  return directory;
}

TTiffBuilder& TTiffBuilder::FirstDirectoryField(int32_t offset) {
  FirstField = offset;
  return *this;
}

uint32_t TTiffBuilder::OffsetOf(const TTiffDirectoryBuilder& directory) const {
  // Directories lie back to back after the 8-byte header, each 2 + 12 per entry + 4 bytes: the
  // first stands at 8, and with 3 entries the second stands at 8 + 2 + 36 + 4 = 50. The match is
  // by address, so a copy of a directory is not found.
  uint32_t offset = 8;
  for (const TTiffDirectoryBuilder& d : Directories) {
    if (&d == &directory) return offset;
    offset += static_cast<uint32_t>(2 + 12 * d.Entries.size() + 4);
  }
  throw std::invalid_argument("OffsetOf: directory of another builder");
}

void TTiffBuilder::PutU16(std::vector<uint8_t>& out, uint16_t value) const {
  if (Order == TByteOrder::Big) {
    out.insert(out.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  } else {
    out.insert(out.end(), {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
  }
}

void TTiffBuilder::PutU32(std::vector<uint8_t>& out, uint32_t value) const {
  if (Order == TByteOrder::Big) {
    PutU16(out, static_cast<uint16_t>(value >> 16));
    PutU16(out, static_cast<uint16_t>(value));
  } else {
    PutU16(out, static_cast<uint16_t>(value));
    PutU16(out, static_cast<uint16_t>(value >> 16));
  }
}

std::vector<uint8_t> TTiffBuilder::ValueBytes(const TTiffDirectoryBuilder::TEntry& entry) const {
  std::vector<uint8_t> bytes = entry.Value;
  if (Order == TByteOrder::Big) {
    const auto word = static_cast<size_t>(entry.WordSize);
    // A trailing piece shorter than a word is left as it is.
    for (size_t at = 0; at + word <= bytes.size(); at += word) std::reverse(bytes.begin() + at, bytes.begin() + at + word);
  }
  return bytes;
}

std::vector<uint8_t> TTiffBuilder::Build() const {
  std::vector<uint8_t> out;
  if (Order == TByteOrder::Big) {
    out = {'M', 'M'};
  } else {
    out = {'I', 'I'};
  }
  PutU16(out, 42);
  // The offset of the first chain directory, or 0 when there is none.
  const uint32_t firstChain = [&] {
    for (const auto& d : Directories)
      if (d.InChain) return OffsetOf(d);
    return 0u;
  }();
  // A negative override wraps on the cast, so -1 is written as FF FF FF FF.
  PutU32(out, static_cast<uint32_t>(FirstField.value_or(static_cast<int32_t>(firstChain))));

  uint32_t valueArea = 8;
  // The value area starts right after the last directory, sized from the real entry counts
  // whatever CountField says.
  for (const auto& d : Directories) valueArea += static_cast<uint32_t>(2 + 12 * d.Entries.size() + 4);
  std::vector<uint8_t> values;

  for (auto it = Directories.begin(); it != Directories.end(); ++it) {
    const TTiffDirectoryBuilder& d = *it;
    PutU16(out, d.Count.value_or(static_cast<uint16_t>(d.Entries.size())));
    for (const auto& entry : d.Entries) {
      PutU16(out, entry.Id);
      PutU16(out, entry.Type);
      PutU32(out, static_cast<uint32_t>(entry.Count));
      // Field wins over PointsTo, which wins over Value.
      if (entry.Field) {
        PutU32(out, *entry.Field);
      } else if (entry.PointsTo != nullptr) {
        PutU32(out, OffsetOf(*entry.PointsTo));
      } else {
        std::vector<uint8_t> bytes = ValueBytes(entry);
        // Four bytes or fewer sit in the value field itself, left-aligned and zero-padded: one
        // SHORT fills the first 2 bytes.
        if (bytes.size() <= 4) {
          bytes.resize(4, 0);
          out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
          // The offset is the area's start plus what earlier entries queued, so values follow
          // entry order across all directories, with no padding between them.
          PutU32(out, valueArea + static_cast<uint32_t>(values.size()));
          values.insert(values.end(), bytes.begin(), bytes.end());
        }
      }
    }
    // A chain directory links to the next later chain directory, and the last one gets 0;
    // subdirectories get 0 unless NextField says otherwise.
    uint32_t next = 0;
    if (d.InChain) {
      for (auto later = std::next(it); later != Directories.end(); ++later)
        if (later->InChain) {
          next = OffsetOf(*later);
          break;
        }
    }
    PutU32(out, static_cast<uint32_t>(d.Next.value_or(static_cast<int32_t>(next))));
  }
  out.insert(out.end(), values.begin(), values.end());
  return out;
}

}  // namespace fennolux::test
