// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/Volume.h"

namespace fennolux::test {

/// A volume held in memory whose reads fail on demand: any read that touches a sector
/// listed in `BadSectors` throws EIO, as a card with bad sectors does. Shrinking `Bytes`
/// makes later reads short, as a truncated image or a pulled card does.
class TMemoryVolume final : public IVolume {
 public:
  TMemoryVolume(std::vector<uint8_t> bytes, uint32_t bytesPerSector = 512);

  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override;
  bool StillPresent() override { return !Gone; }
  bool ReadsInParallel() const override { return Parallel; }
  bool ReadsAgainCheaply() const override { return Parallel && Rereadable; }

  std::vector<uint8_t> Bytes;
  uint32_t BytesPerSector;
  std::set<uint64_t> BadSectors;
  std::atomic<int> ReadCalls{0};
  /// Reads that threw (bad sectors), counted before the throw.
  std::atomic<int> FailedReads{0};
  /// Reads may come from two threads at once, as from a file or a disk (BeforeRead must
  /// then bear that, and nothing may change the volume while a run reads it).
  bool Parallel = false;
  /// With Parallel: bytes may be read again, as from an image file.
  bool Rereadable = false;
  /// Called at the start of every read, after ReadCalls counts it: a test changes the
  /// volume or sets an abort flag here, as if it happened while the run was reading.
  std::function<void(TMemoryVolume& volume, uint64_t offset, size_t length)> BeforeRead;
  /// errno thrown for a bad sector.
  int FailureCode = 5;  // EIO
  /// The device has been pulled out: StillPresent says so.
  bool Gone = false;
};

/// An opener that hands out `volume` whatever path it is given, and counts its calls in
/// `*calls` when `calls` is not null. The run borrows the volume; the test keeps it.
TVolumeOpener MemoryVolumeOpener(std::shared_ptr<TMemoryVolume> volume, int* calls = nullptr);

}  // namespace fennolux::test
