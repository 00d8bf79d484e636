// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/Volume.h"

namespace fennolux {

/// A stretch of the volume that could not be read; the scan saw zeros there.
struct TUnreadableRange {
  uint64_t Offset = 0;
  uint64_t Length = 0;
  int OsError = 0;  ///< errno of the last failed read inside the range
};

/// Reads a volume front to back and gets past bad sectors instead of giving up.
/// A block whose read fails is read again in pieces, then sector by sector; sectors that
/// still fail read as zeros and are listed. After several bad sectors in a row it probes
/// ahead in growing steps, so a dead region costs a few reads per block rather than one
/// per sector; when a probe lands on good data it searches back by halving for where the
/// good data begins, so little readable data is given up.
/// Errors that mean the device itself is gone (unplugged, no medium) still throw.
/// Thread contract: one thread at a time; the scan window hands it to its read-ahead
/// thread and waits before touching it again.
class TBlockReader {
 public:
  TBlockReader(IVolume& volume, uint32_t bytesPerSector, uint64_t volumeSize);

  /// Fills `buffer` with the next bytes of the volume; returns the count, which is short
  /// only at the end of the volume (0 once it has ended).
  size_t ReadNext(std::span<uint8_t> buffer);

  /// Volume offset of the next byte ReadNext will return.
  uint64_t Offset() const { return NextOffset; }
  const std::vector<TUnreadableRange>& UnreadableRanges() const { return Unreadable; }

  /// Bad sectors in a row after which the reader jumps ahead.
  static constexpr int FailuresBeforeSkip = 8;
  /// First probe distance; each further one in the same bad region doubles, up to MaxSkip.
  static constexpr uint64_t FirstSkip = 64 * 1024;
  static constexpr uint64_t MaxSkip = 256ull * 1024 * 1024;

 private:
  size_t Rescue(std::span<uint8_t> buffer);
  /// Reads the sector at `at` of `buffer`; false (and zeros there) when it fails.
  /// Sets `ended` when the volume ends inside it.
  bool ReadSector(std::span<uint8_t> buffer, size_t at, size_t& got, bool& ended);
  void MarkUnreadable(uint64_t offset, uint64_t length, int osError);
  /// Throws ENODEV when the device has gone: its reads fail like bad sectors would.
  void CheckStillPresent();

  IVolume& Volume;
  uint32_t SectorBytes;
  uint64_t VolumeSize;
  uint64_t NextOffset = 0;
  int FailStreak = 0;
  uint64_t SkipStep = FirstSkip;
  int LastError = 0;
  std::vector<TUnreadableRange> Unreadable;
};

}  // namespace fennolux
