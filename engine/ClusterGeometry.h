// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fennolux {

/// Where a file system's clusters lie on the volume: the pieces a fragmented file is cut
/// into begin and end on these boundaries.
struct TClusterGeometry {
  enum class TSource : uint8_t {
    Sectors,        ///< nothing better known: every 512-byte sector
    FileSystem,     ///< a FAT12/16/32 or exFAT boot sector names them
    PictureStarts,  ///< most pictures found so far start on them
  };
  int64_t Size = 512;  ///< bytes per cluster, a power of two
  int64_t Base = 0;    ///< one boundary: the others lie Size apart from it
  TSource Source = TSource::Sectors;
  /// Where the first file allocation table lies (FAT16 and FAT32 only; -1 otherwise), its
  /// bytes, bits per entry (16 or 32) and the number of clusters it maps.
  int64_t FatOffset = -1;
  int64_t FatBytes = 0;
  int FatBits = 0;
  int64_t ClusterCount = 0;

  /// The number of the cluster that holds volume offset `offset` (2 is the first).
  int64_t ClusterAt(int64_t offset) const { return (offset - Base) / Size + 2; }
  int64_t ClusterOffset(int64_t cluster) const { return Base + (cluster - 2) * Size; }

  /// The first boundary at or after `offset`.
  int64_t BoundaryFrom(int64_t offset) const;
  /// The last boundary at or before `offset`.
  int64_t BoundaryUpTo(int64_t offset) const { return BoundaryFrom(offset + 1) - Size; }
};

/// The clusters a FAT12, FAT16, FAT32 or exFAT boot sector (the first 512 bytes of
/// `sector`) describes, when it lies at byte `offset` of the volume; none when the bytes are
/// not such a boot sector or name an impossible layout.
std::optional<TClusterGeometry> ReadBootSector(std::span<const uint8_t> sector, int64_t offset);

/// A copy of a FAT16 or FAT32 allocation table: which clusters are in use and, for a file
/// that is not deleted, which cluster follows which.
class TFatTable {
 public:
  TFatTable() = default;
  TFatTable(std::vector<uint8_t> bytes, int bits, int64_t clusters);
  bool Known() const { return !Bytes.empty(); }
  /// True when `cluster` is a data cluster no file uses (a deleted file's, or never used).
  bool Free(int64_t cluster) const { return InRange(cluster) && Entry(cluster) == 0; }
  /// The cluster after `cluster` in its file; 0 at the file's end, or when the entry is
  /// free, bad or out of range.
  int64_t Next(int64_t cluster) const;

 private:
  bool InRange(int64_t cluster) const { return cluster >= 2 && cluster < Clusters + 2 && (cluster + 1) * Bits / 8 <= static_cast<int64_t>(Bytes.size()); }
  uint32_t Entry(int64_t cluster) const;
  std::vector<uint8_t> Bytes;
  int Bits = 0;
  int64_t Clusters = 0;
};

/// Byte offsets of the partitions a master boot record names (primary entries only); empty
/// when the sector is not one.
std::vector<int64_t> ReadPartitionStarts(std::span<const uint8_t> sector);

/// Guesses the cluster size of a volume whose file system is gone from where the pictures
/// on it start: a camera writes each picture from the start of a cluster.
class TAlignmentGuess {
 public:
  void Add(int64_t pictureStart);
  /// The largest power of two from 1 KiB to 256 KiB at which at least three quarters of the
  /// starts (and at least four) share one remainder; none before that.
  std::optional<TClusterGeometry> Guess() const;

 private:
  static constexpr size_t Kept = 256;
  std::vector<int64_t> Starts;  // the latest Kept starts, round robin
  size_t Next = 0;
};

}  // namespace fennolux
