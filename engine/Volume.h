// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/ErrorNumbers.h"
#include "common/Format.h"

namespace fennolux {

/// Largest read the run makes: 50 MiB, rounded down to whole sectors.
inline constexpr int64_t DefaultBlockSizeLimit = 52'428'800;

/// The drive's shape as its driver reports it. A block device or an image file is
/// described as `Cylinders` sectors with one sector per track and one track per cylinder.
struct TDiskGeometry {
  int64_t Cylinders = 0;
  uint32_t MediaType = 0;
  uint32_t TracksPerCylinder = 0;
  uint32_t SectorsPerTrack = 0;
  uint32_t BytesPerSector = 0;
};

/// A volume opened for reading only. Nothing in the engine can write to the card it rescues.
/// Thread contract: one caller at a time (the run hands reads to its read-ahead thread),
/// unless ReadsInParallel says otherwise.
class IVolume {
 public:
  virtual ~IVolume() = default;
  /// Reads up to `buffer.size()` bytes starting at byte `offset` of the volume; returns the
  /// count read, 0 at the end of the volume. A failed read throws std::system_error with
  /// the OS error (EIO for a bad sector).
  virtual size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) = 0;
  /// False once the device has gone away (a card pulled out): a pulled USB reader often
  /// fails reads with EIO, just like a bad sector, so the rescue asks before going on.
  virtual bool StillPresent() { return true; }
  /// True when ReadAt may be called from two threads at once (pread does not share a file
  /// position): the run's carver then reads some pieces itself, beside its read-ahead
  /// thread. Then StillPresent must be safe beside ReadAt too.
  virtual bool ReadsInParallel() const { return false; }
  /// True when bytes read once may be read again at little cost and with the same result:
  /// an image file, whose bytes the system's cache holds. The scan window then gives back at
  /// once the memory of pieces it will most likely not need, and reads one again should it
  /// be needed after all. Never a device: a second read of a failing card may fail.
  virtual bool ReadsAgainCheaply() const { return false; }
};

/// Result of opening a volume; the values are the ones the messages are keyed on.
enum class TOpenResult : uint8_t {
  Opened = 0,
  OpenFailed = 2,  ///< the source could not be opened
  NoMedium = 4,    ///< opened, but there is nothing to read (no card, size 0, not a disk)
};

/// What opening a volume gives back. Owns the open volume; closing is destroying it.
struct TVolumeInfo {
  TDiskGeometry Geometry;
  std::unique_ptr<IVolume> VolumeHandle;
  /// errno of the failed step (0 when the open succeeded), so users see the real reason.
  int OsError = 0;
  /// Exact size in bytes where known (the geometry rounds an image file up to whole sectors).
  uint64_t ByteCount = 0;
  /// What the user can do about a failed open, when the opener knows more than the OS
  /// error says (no desktop service to grant access: sudo, or the disk group): English
  /// wordings with their fillings, translated one by one by whoever shows them
  /// (JoinWordings); empty when the OS error says it all.
  std::vector<TFilledWording> Advice;
};

/// The end of every opener: a volume of `sizeBytes` in sectors of `sectorBytes`, described
/// as one track of that many sectors; NoMedium (ENOMEDIUM) when it holds nothing.
inline TOpenResult SetVolumeSize(TVolumeInfo& info, uint64_t sizeBytes, uint32_t sectorBytes) {
  if (sizeBytes == 0 || sectorBytes == 0) {
    info.OsError = ENOMEDIUM;
    return TOpenResult::NoMedium;
  }
  info.ByteCount = sizeBytes;
  info.Geometry.BytesPerSector = sectorBytes;
  info.Geometry.SectorsPerTrack = 1;
  info.Geometry.TracksPerCylinder = 1;
  info.Geometry.Cylinders = static_cast<int64_t>((sizeBytes + sectorBytes - 1) / sectorBytes);
  return TOpenResult::Opened;
}

/// Anything that can open a source by its path: the system's backend (OpenVolume), a descriptor handed over
/// by the desktop (udisks over D-Bus), or a test's memory volume. Called on the run's worker.
using TVolumeOpener = std::function<TOpenResult(const std::string& source, TVolumeInfo& info)>;

}  // namespace fennolux
