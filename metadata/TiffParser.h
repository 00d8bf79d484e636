// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "metadata/ByteStream.h"

namespace fennolux {

class TExifSection;
class TExifTag;

/// TIFF 6.0 field types, plus 13 = IFD from the Exif standard.
namespace TiffType {
inline constexpr uint16_t BYTE = 1;
inline constexpr uint16_t ASCII = 2;
inline constexpr uint16_t SHORT = 3;
inline constexpr uint16_t LONG = 4;
inline constexpr uint16_t RATIONAL = 5;
inline constexpr uint16_t SBYTE = 6;
inline constexpr uint16_t UNDEFINED = 7;
inline constexpr uint16_t SSHORT = 8;
inline constexpr uint16_t SLONG = 9;
inline constexpr uint16_t SRATIONAL = 10;
inline constexpr uint16_t FLOAT = 11;
inline constexpr uint16_t DOUBLE = 12;
inline constexpr uint16_t IFD = 13;
}  // namespace TiffType

/// Bytes per element of a field type; 0 for a type outside 1 to 13.
int TiffElementSize(uint16_t dataType);

/// Damage met while reading one directory.
enum class TLoadFault : uint8_t {
  BadDirectoryOffset = 1,  ///< the directory's 2-byte count does not lie inside the block
  CountTruncated = 2,      ///< the entry count was cut down
  BadEntry = 4,            ///< an invalid entry was met
};

/// A set of TLoadFault values.
class TLoadFaults {
 public:
  TLoadFaults() = default;
  TLoadFaults(std::initializer_list<TLoadFault> faults) {
    for (TLoadFault fault : faults) Include(fault);
  }
  bool Contains(TLoadFault fault) const { return (Bits & static_cast<uint8_t>(fault)) != 0; }
  void Include(TLoadFault fault) { Bits |= static_cast<uint8_t>(fault); }
  bool Empty() const { return Bits == 0; }
  void Clear() { Bits = 0; }
  bool operator==(const TLoadFaults&) const = default;

 private:
  uint8_t Bits = 0;
};

/// One directory entry as read. Offsets count from the TIFF header's first byte.
struct TTiffTagInfo {
  int64_t HeaderOffset = 0;  ///< where the 12-byte entry stands
  int64_t DataOffset = 0;    ///< where its value stands: inside the entry when it takes 4 bytes or fewer
  uint16_t ID = 0;
  uint16_t DataType = 0;
  int32_t ElementCount = 0;  ///< as read, or -1 when the value lay outside the block

  /// True when DataType is 1 to 13 and ElementCount x element size lies in 0 .. 2^31-1.
  bool IsValid() const;
  /// ElementCount x element size for a valid entry; 0 for an invalid one.
  int64_t DataSize() const { return IsValid() ? int64_t{ElementCount} * TiffElementSize(DataType) : 0; }
};

/// One directory as read: from the chain (Index 0, 1, ...) or reached through a pointer tag
/// (Index = the pointer tag's ID).
struct TFoundTiffDirectory {
  int Index = 0;
  TLoadFaults LoadFaults;
  std::vector<TTiffTagInfo> Entries;  ///< in file order
  bool MoreToFollow = false;          ///< chain only: a usable next-directory offset followed
  const TExifSection* Parent = nullptr;  ///< sub-directories only: the section holding the pointer tag
};

/// Reads the TIFF structure of an EXIF block held in memory, tolerating damage: offsets and
/// counts are checked against the block before use, and what does not fit becomes a load
/// fault, a shortened directory or an invalid entry. Only a broken header throws.
/// The parser does not own the block; it must outlive the parser.
/// Thread contract: one thread at a time.
class TTiffParser {
 public:
  /// Reads the 8-byte header at the block's position, which becomes Base. Throws
  /// EInvalidTiffData when the mark or magic number is wrong or the bytes run out.
  explicit TTiffParser(TByteStream& block);

  /// Steps along the directory chain from the first directory; true when Current holds the
  /// next one. The chain ends at a next offset of 0, one that cannot be read or lies past
  /// the block, at a directory whose offset was bad, at an offset already visited (a
  /// looping chain), and after MaxChainLength directories.
  bool MoveNext();
  /// The directory the last successful MoveNext read.
  const TFoundTiffDirectory& Current() const { return CurrentDirectory; }

  /// Reads one directory at Base + offset: its entries and load faults (Index, MoreToFollow
  /// and Parent are left at their defaults). Never throws on bad data. Leaves the block
  /// right behind the last entry read, or behind the count when none was read.
  TFoundTiffDirectory ReadDirectory(int64_t offset);

  /// Reads the directory a pointer tag leads to: a LONG tag with one element whose ID is not
  /// one of the LONG tags that hold image sizes or where image data lies (256, 257, 273, 279,
  /// 324, 325, 513, 514, 40962, 40963), or an IFD tag with one element. Returns nothing for other tags, and for a directory that had any fault and
  /// kept 2 entries or fewer.
  std::optional<TFoundTiffDirectory> LoadSubDirectory(const TExifTag& pointerTag);

  /// Copies a valid entry's value into the first DataSize bytes of `buffer`, converting
  /// its numbers to host byte order. Does nothing for an entry of 0 bytes or an invalid
  /// one. Throws EReadError when the value is not inside the block (never for entries
  /// ReadDirectory returned) and std::invalid_argument when `buffer` is too small.
  void LoadTagData(const TTiffTagInfo& entry, std::span<uint8_t> buffer);

  bool BigEndian() const { return IsBigEndian; }
  int32_t FirstDirectoryOffset() const { return FirstOffset; }
  uint64_t Base() const { return BasePosition; }
  /// Largest next-directory offset the chain follows: block length - Base - 4.
  int64_t MaxOffset() const { return LargestOffset; }

  /// An EXIF block holds two chain directories; hundreds can only be damage.
  static constexpr int MaxChainLength = 256;

 private:
  uint16_t ReadU16();
  uint32_t ReadU32();

  TByteStream& Block;
  uint64_t BasePosition = 0;
  bool IsBigEndian = false;
  int32_t FirstOffset = 0;
  int64_t LargestOffset = 0;

  int64_t PendingOffset = 0;
  int ChainIndex = 0;
  std::vector<int64_t> VisitedOffsets;
  TFoundTiffDirectory CurrentDirectory;
};

}  // namespace fennolux
