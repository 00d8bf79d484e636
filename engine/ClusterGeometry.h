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

  /// The first boundary at or after `offset`.
  int64_t BoundaryFrom(int64_t offset) const;
  /// The last boundary at or before `offset`.
  int64_t BoundaryUpTo(int64_t offset) const { return BoundaryFrom(offset + 1) - Size; }
};

/// The clusters a FAT12, FAT16, FAT32 or exFAT boot sector (the first 512 bytes of
/// `sector`) describes, when it lies at byte `offset` of the volume; none when the bytes are
/// not such a boot sector or name an impossible layout.
std::optional<TClusterGeometry> ReadBootSector(std::span<const uint8_t> sector, int64_t offset);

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
