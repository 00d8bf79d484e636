// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ClusterGeometry.h"

#include <bit>
#include <cstring>
#include <map>
#include <utility>

namespace fennolux {

namespace {

uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t Le32(const uint8_t* at) { return static_cast<uint32_t>(Le16(at)) | static_cast<uint32_t>(Le16(at + 2)) << 16; }

bool IsPowerOfTwo(int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

// Rounds up relative to Base, and truncating division rounds negative values up too. With Base
// 1000 and Size 512, offset 1001 gives steps 1 and boundary 1512; offset 600 gives from -400,
// steps 0, and boundary 1000.
int64_t TClusterGeometry::BoundaryFrom(int64_t offset) const {
  int64_t from = offset - Base;
  int64_t steps = from >= 0 ? (from + Size - 1) / Size : -((-from) / Size);
  return Base + steps * Size;
}

std::optional<TClusterGeometry> ReadBootSector(std::span<const uint8_t> sector, int64_t offset) {
  if (sector.size() < 512) return std::nullopt;
  const uint8_t* s = sector.data();
  if (s[510] != 0x55 || s[511] != 0xAA) return std::nullopt;
  // exFAT keeps sizes as shifts. Sector shifts 9 to 12 allow 512 to 4096 bytes, and the sum cap of
  // 25 limits a cluster to 32 MiB. The cluster heap offset is counted in sectors, so sector shift
  // 9 with cluster shift 6 gives 32 KiB clusters.
  if (std::memcmp(s + 3, "EXFAT   ", 8) == 0) {
    const int sectorShift = s[108], clusterShift = s[109];
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return std::nullopt;
    const uint32_t heapOffset = Le32(s + 88);
    if (heapOffset == 0) return std::nullopt;
    return TClusterGeometry{int64_t{1} << (sectorShift + clusterShift),
                            offset + (static_cast<int64_t>(heapOffset) << sectorShift),
                            TClusterGeometry::TSource::FileSystem};
  }
  // The jump byte must start a FAT boot sector; otherwise the bytes are taken as no boot sector.
  if (s[0] != 0xEB && s[0] != 0xE9) return std::nullopt;
  const int64_t bytesPerSector = Le16(s + 11);
  const int64_t sectorsPerCluster = s[13];
  const int64_t reserved = Le16(s + 14);
  const int64_t fats = s[16];
  const int64_t rootEntries = Le16(s + 17);
  // A zero 16-bit FAT size means the 32-bit field at 36 holds it, which marks FAT32.
  const int64_t fatSectors = Le16(s + 22) != 0 ? Le16(s + 22) : Le32(s + 36);
  if (!IsPowerOfTwo(bytesPerSector) || bytesPerSector < 512 || bytesPerSector > 4096) return std::nullopt;
  if (!IsPowerOfTwo(sectorsPerCluster) || reserved == 0 || fats < 1 || fats > 2 || fatSectors == 0) {
    return std::nullopt;
  }
  // The FAT12/16 root directory holds fixed 32-byte entries, so 512 entries of 512-byte sectors
  // take 32 sectors. FAT32 keeps rootEntries 0, which gives 0.
  const int64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
  const int64_t dataStart = offset + (reserved + fats * fatSectors + rootSectors) * bytesPerSector;
  TClusterGeometry geometry{bytesPerSector * sectorsPerCluster, dataStart, TClusterGeometry::TSource::FileSystem};
  const int64_t totalSectors = Le16(s + 19) != 0 ? Le16(s + 19) : Le32(s + 32);
  const int64_t dataSectors = totalSectors - (reserved + fats * fatSectors + rootSectors);
  const int64_t clusters = dataSectors > 0 ? dataSectors / sectorsPerCluster : 0;
  // FAT12 (fewer than 4085 clusters: floppies and the smallest cards) packs entries in
  // 12 bits; its table is not read.
  if (clusters >= 4085) {
    geometry.FatOffset = offset + reserved * bytesPerSector;
    geometry.FatBytes = fatSectors * bytesPerSector;
    // Same rule as fatSectors: a zero 16-bit size field means FAT32 entries.
    geometry.FatBits = Le16(s + 22) == 0 ? 32 : 16;
    geometry.ClusterCount = clusters;
  }
  return geometry;
}

// The four primary entries lie at 446, 16 bytes each, with their first sector stored at entry
// offset 8. Type 0 or start 0 means unused, and type 0xEE (the GPT guard) is skipped.
std::vector<int64_t> ReadPartitionStarts(std::span<const uint8_t> sector) {
  std::vector<int64_t> starts;
  if (sector.size() < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return starts;
  for (int entry = 0; entry < 4; ++entry) {
    const uint8_t* e = sector.data() + 446 + 16 * entry;
    if (e[0] != 0x00 && e[0] != 0x80) return {};  // not a partition table (a boot sector's code)
    const uint8_t type = e[4];
    const uint32_t first = Le32(e + 8);
    if (type != 0 && first != 0 && type != 0xEE) starts.push_back(static_cast<int64_t>(first) * 512);
  }
  return starts;
}

TFatTable::TFatTable(std::vector<uint8_t> bytes, int bits, int64_t clusters)
    : Bytes(std::move(bytes)), Bits(bits), Clusters(clusters) {}

uint32_t TFatTable::Entry(int64_t cluster) const {
  // Entry bytes lie at cluster * Bits / 8, which InRange keeps inside Bytes. FAT32 entries use 28
  // bits, so the top four are masked.
  const uint8_t* at = Bytes.data() + cluster * Bits / 8;
  return Bits == 16 ? Le16(at) : Le32(at) & 0x0FFFFFFF;
}

int64_t TFatTable::Next(int64_t cluster) const {
  if (!InRange(cluster)) return 0;
  const uint32_t next = Entry(cluster);
  return InRange(next) && next != 0 ? next : 0;  // end-of-chain and bad marks lie past the range
}

// Once Kept starts are held, Next points at the oldest one, which the new start replaces.
void TAlignmentGuess::Add(int64_t pictureStart) {
  if (Starts.size() < Kept) {
    Starts.push_back(pictureStart);
  } else {
    Starts[Next] = pictureStart;
    Next = (Next + 1) % Kept;
  }
}

std::optional<TClusterGeometry> TAlignmentGuess::Guess() const {
  if (Starts.size() < 4) return std::nullopt;
  // Tries the largest size first. With 6 starts of which 5 share a remainder at 32 KiB, 5 * 4 = 20
  // >= 18, so 32 KiB is returned with that remainder as Base.
  for (int64_t size = int64_t{256} * 1024; size >= 1024; size /= 2) {
    std::map<int64_t, size_t> remainders;
    for (int64_t start : Starts) ++remainders[start % size];
    for (const auto& [remainder, count] : remainders) {
      if (count >= 4 && count * 4 >= Starts.size() * 3) {
        return TClusterGeometry{size, remainder, TClusterGeometry::TSource::PictureStarts};
      }
    }
  }
  return std::nullopt;
}

}  // namespace fennolux
