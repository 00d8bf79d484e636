// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/TiffParser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "metadata/Errors.h"
#include "metadata/ExifData.h"

namespace fennolux {

namespace {

constexpr int64_t MaxDataSize = 0x7FFFFFFF;

// LONG tags that hold image sizes or the offsets and lengths of image data: a number there
// is never a directory offset, whatever it looks like.
constexpr std::array<uint16_t, 10> DataPointerTags{256, 257, 273, 279, 324, 325, 513, 514, 40962, 40963};

template <size_t N>
void ReverseEach(std::span<uint8_t> bytes) {
  for (size_t at = 0; bytes.size() - at >= N; at += N) std::reverse(bytes.begin() + at, bytes.begin() + at + N);
}

}  // namespace

int TiffElementSize(uint16_t dataType) {
  switch (dataType) {
    case TiffType::BYTE:
    case TiffType::ASCII:
    case TiffType::SBYTE:
    case TiffType::UNDEFINED:
      return 1;
    case TiffType::SHORT:
    case TiffType::SSHORT:
      return 2;
    case TiffType::LONG:
    case TiffType::SLONG:
    case TiffType::FLOAT:
    case TiffType::IFD:
      return 4;
    case TiffType::RATIONAL:
    case TiffType::SRATIONAL:
    case TiffType::DOUBLE:
      return 8;
    default:
      return 0;
  }
}

bool TTiffTagInfo::IsValid() const {
  const int elementSize = TiffElementSize(DataType);
  if (elementSize == 0 || ElementCount < 0) return false;
  return ElementCount <= MaxDataSize / elementSize;
}

TTiffParser::TTiffParser(TByteStream& block) : Block(block) {
  BasePosition = Block.Position();
  if (Block.Remaining() < 8) throw EInvalidTiffData();
  std::array<uint8_t, 8> header{};
  Block.Read(header);
  const bool markOk = (header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M');
  // The magic number, not the mark, fixes the byte order: "MM" followed by 2A 00 reads
  // little-endian, as the camera that wrote it evidently meant.
  const uint16_t magic = static_cast<uint16_t>(header[2] | (header[3] << 8));
  if (!markOk || (magic != 0x002A && magic != 0x2A00)) throw EInvalidTiffData();
  IsBigEndian = magic == 0x2A00;
  Block.Seek(BasePosition + 4);
  FirstOffset = static_cast<int32_t>(ReadU32());
  LargestOffset = static_cast<int64_t>(Block.Size() - BasePosition) - 4;
  PendingOffset = FirstOffset;
}

uint16_t TTiffParser::ReadU16() {
  std::array<uint8_t, 2> b{};
  Block.Read(b);
  return IsBigEndian ? static_cast<uint16_t>((b[0] << 8) | b[1]) : static_cast<uint16_t>((b[1] << 8) | b[0]);
}

uint32_t TTiffParser::ReadU32() {
  std::array<uint8_t, 4> b{};
  Block.Read(b);
  if (IsBigEndian) return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}

TFoundTiffDirectory TTiffParser::ReadDirectory(int64_t offset) {
  TFoundTiffDirectory directory;
  const uint64_t length = Block.Size();
  // Base never exceeds the block length and offsets are 32-bit, so this cannot wrap.
  const int64_t position = static_cast<int64_t>(BasePosition) + offset;
  if (position < 0 || length < 2 || static_cast<uint64_t>(position) > length - 2) {
    directory.LoadFaults.Include(TLoadFault::BadDirectoryOffset);
    return directory;
  }

  // Cap the count by what the block can hold before anything is allocated.
  const uint64_t most = (length - static_cast<uint64_t>(position) - 2) / 12;
  Block.Seek(static_cast<uint64_t>(position));
  uint64_t count = ReadU16();
  if (count > most) {
    count = most;
    directory.LoadFaults.Include(TLoadFault::CountTruncated);
  }
  directory.Entries.reserve(static_cast<size_t>(count));

  const uint64_t room = length - BasePosition;
  for (uint64_t i = 0; i < count; ++i) {
    TTiffTagInfo entry;
    entry.HeaderOffset = static_cast<int64_t>(Block.Position() - BasePosition);
    entry.ID = ReadU16();
    entry.DataType = ReadU16();
    entry.ElementCount = static_cast<int32_t>(ReadU32());

    const uint64_t size = static_cast<uint64_t>(entry.DataSize());
    if (size <= 4) {
      entry.DataOffset = entry.HeaderOffset + 8;
      Block.Seek(Block.Position() + 4);
    } else {
      const uint32_t valueOffset = ReadU32();
      // A value may not start inside the 8-byte header nor end past the block.
      if (valueOffset < 8 || size > room || valueOffset > room - size)
        entry.ElementCount = -1;
      else
        entry.DataOffset = valueOffset;
    }

    if (!entry.IsValid()) {
      // Two bad entries in a row mean the count itself is wrong: stop trusting it.
      if (i > 0 && !directory.Entries.back().IsValid()) {
        directory.LoadFaults.Include(TLoadFault::CountTruncated);
        break;
      }
      directory.LoadFaults.Include(TLoadFault::BadEntry);
      // A cut-down count whose very first entry is bad: nothing here is a directory.
      if (i == 0 && directory.LoadFaults.Contains(TLoadFault::CountTruncated)) break;
    }
    directory.Entries.push_back(entry);
  }
  return directory;
}

bool TTiffParser::MoveNext() {
  if (PendingOffset == 0) return false;
  CurrentDirectory = ReadDirectory(PendingOffset);
  CurrentDirectory.Index = ChainIndex;
  VisitedOffsets.push_back(PendingOffset);

  bool usable = false;
  int64_t next = 0;
  // A directory whose count was not even inside the block has no next offset to read.
  if (!CurrentDirectory.LoadFaults.Contains(TLoadFault::BadDirectoryOffset) && Block.Remaining() >= 4) {
    next = static_cast<int32_t>(ReadU32());
    // A negative offset passes here; ReadDirectory judges the position it gives.
    usable = next != 0 && next <= LargestOffset;
    // The chain format has no guard against cycles; a damaged card can hold one.
    if (usable && (ChainIndex + 1 >= MaxChainLength ||
                   std::find(VisitedOffsets.begin(), VisitedOffsets.end(), next) != VisitedOffsets.end()))
      usable = false;
  }
  CurrentDirectory.MoreToFollow = usable;
  if (usable) {
    ++ChainIndex;
    PendingOffset = next;
  } else {
    PendingOffset = 0;
  }
  return true;
}

std::optional<TFoundTiffDirectory> TTiffParser::LoadSubDirectory(const TExifTag& pointerTag) {
  if (pointerTag.ElementCount() != 1) return std::nullopt;
  const bool isDataPointer =
      std::find(DataPointerTags.begin(), DataPointerTags.end(), pointerTag.ID()) != DataPointerTags.end();
  const bool isPointer = (pointerTag.DataType() == TiffType::LONG && !isDataPointer) || pointerTag.DataType() == TiffType::IFD;
  if (!isPointer || pointerTag.Data().size() < 4) return std::nullopt;

  uint32_t offset = 0;
  std::memcpy(&offset, pointerTag.Data().data(), sizeof offset);
  TFoundTiffDirectory directory = ReadDirectory(offset);
  if (!directory.LoadFaults.Empty() && directory.Entries.size() <= 2) return std::nullopt;
  directory.Index = pointerTag.ID();
  directory.Parent = &pointerTag.Section();
  return directory;
}

void TTiffParser::LoadTagData(const TTiffTagInfo& entry, std::span<uint8_t> buffer) {
  const int64_t size = entry.DataSize();
  if (size == 0) return;
  if (buffer.size() < static_cast<uint64_t>(size)) throw std::invalid_argument("LoadTagData: buffer smaller than the value");
  // An inline value of a directory that starts before Base has a small negative offset.
  const int64_t base = static_cast<int64_t>(BasePosition);
  if (entry.DataOffset < -base || entry.DataOffset > static_cast<int64_t>(Block.Size()) - base) throw EReadError();
  Block.Seek(static_cast<uint64_t>(base + entry.DataOffset));
  const auto value = buffer.first(static_cast<size_t>(size));
  Block.Read(value);

  const bool hostBigEndian = std::endian::native == std::endian::big;
  if (IsBigEndian == hostBigEndian) return;
  switch (TiffElementSize(entry.DataType)) {
    case 1:
      break;
    case 2:
      ReverseEach<2>(value);
      break;
    default:
      // DOUBLE turns whole; every other type in 32-bit words, so a rational's numerator and
      // denominator turn separately.
      if (entry.DataType == TiffType::DOUBLE)
        ReverseEach<8>(value);
      else
        ReverseEach<4>(value);
      break;
  }
}

}  // namespace fennolux
