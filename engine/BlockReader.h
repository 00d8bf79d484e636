// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/UnreadableRange.h"
#include "engine/Volume.h"

namespace fennolux {

/// Reads a volume front to back and gets past bad sectors instead of giving up.
///
/// A read that fails starts a rescue of the stretch ahead (the caller's block, or
/// MinRescueBytes when the block is smaller, kept and handed out by later calls). The
/// rescue makes three passes, the way ddrescue does:
///  - copy: large pieces; after a failed piece it skips ahead in growing steps, first
///    forward and then backward from the far end, so the good data on both sides of a bad
///    area comes in large reads;
///  - trim: every area the copy left (failed pieces and what was skipped) is read sector
///    by sector inward from both its edges until a sector fails;
///  - scrape: every sector still untried is read one by one. After a run of failures it
///    probes ahead in growing steps (at most MaxProbeBytes) and walks back from a probe
///    that reads, so a dead region costs a bounded number of failed reads per MiB; only a
///    readable island shorter than the step, inside such a run, is given up.
/// Sectors that fail read as zeros and are listed as Failed; the sectors a probe stepped
/// over read as zeros too and are listed apart, as NotTried, for they were never read.
/// Errors that mean the device itself is gone (unplugged, no medium, a source that got
/// shorter than its size at open) throw std::system_error with ENODEV (or the OS error
/// that says so).
/// Thread contract: one thread at a time; the scan window hands it to its read-ahead
/// thread and waits before touching it again. The abort flag may be set from any thread.
class TBlockReader {
 public:
  /// `volumeSize`: bytes the volume held when it was opened; reads never go past it, and
  /// a read that ends before it fails the run. `abortRequested` (not owned, may be null):
  /// once it reads true the reader stops between reads and returns what it has.
  TBlockReader(IVolume& volume, uint32_t bytesPerSector, uint64_t volumeSize,
               const std::atomic<bool>* abortRequested = nullptr);

  /// Fills `buffer` with the next bytes of the volume in order; returns the count, which
  /// is short only at the end of the volume (0 once it has ended) or after an abort.
  size_t ReadNext(std::span<uint8_t> buffer);

  /// Volume offset of the next byte ReadNext will return.
  uint64_t Offset() const { return NextOffset; }

  /// Reading ahead on two threads: bytes may be read straight from the volume (ReadDirect,
  /// any thread, out of order) and then handed out in order (TakeDirect, under the thread
  /// contract like every other call), or read again through ReadNext where ReadDirect
  /// failed, so that a bad sector still gets its rescue. DirectBytes says how many of
  /// `want` bytes from `Offset() + skip` may be read that way: fewer near the end of the
  /// volume, none while a rescue's bytes are being handed out, after a stop, or when the
  /// volume takes reads from one thread at a time only.
  size_t DirectBytes(uint64_t skip, size_t want) const;
  /// Reads all of `buffer` from `offset`; false on any failure or short count, never a
  /// throw. Safe beside ReadNext on another thread when DirectBytes allowed the bytes.
  bool ReadDirect(uint64_t offset, std::span<uint8_t> buffer) const noexcept;
  /// True when bytes ReadDirect has read may be read with it again, cheaply and with the
  /// same result (IVolume::ReadsAgainCheaply).
  bool ReadsAgainCheaply() const { return Volume.ReadsInParallel() && Volume.ReadsAgainCheaply(); }
  /// The next `count` bytes, which DirectBytes allowed and ReadDirect read in full, are
  /// handed out as ReadNext would have handed them out.
  void TakeDirect(size_t count);
  /// What the reader has handed out as zeros so far, in order, neighbours merged.
  const std::vector<TUnreadableRange>& UnreadableRanges() const { return Unreadable; }

  /// Size of a copy-pass read, and the first skip after a failed one; each further
  /// failure in a row doubles the skip, up to MaxSkip.
  static constexpr uint64_t CopyPieceBytes = 64 * 1024;
  static constexpr uint64_t FirstSkip = 64 * 1024;
  static constexpr uint64_t MaxSkip = 16ull * 1024 * 1024;
  /// Smallest stretch one rescue covers: small blocks alone leave the passes no room.
  static constexpr uint64_t MinRescueBytes = 16ull * 1024 * 1024;
  /// Failed sectors in a row after which the scrape probes ahead instead of reading each.
  static constexpr int FailuresBeforeProbe = 8;
  /// Largest probe step of the scrape.
  static constexpr uint64_t MaxProbeBytes = 1024 * 1024;
  /// Failed reads in a row after which the reader asks whether the device is still there.
  static constexpr int FailuresBeforePresenceCheck = 8;

 private:
  /// Skipped: stepped over by a scrape probe; settled, but never read.
  enum class TSectorState : uint8_t { NonTried, NonTrimmed, NonScraped, Bad, Skipped, Finished };
  struct TBadSectors {
    size_t First = 0;
    size_t End = 0;
    int OsError = 0;
    TUnreadableKind Kind = TUnreadableKind::Failed;
  };

  bool Stopped() const;
  /// Reads all of `bytes` from `offset`; false when the read fails like a bad sector.
  bool ReadRange(uint64_t offset, std::span<uint8_t> bytes);
  /// Runs the passes over `area`, which starts at NextOffset; returns how many bytes from
  /// its start are settled (all of them unless the run was aborted).
  size_t Rescue(std::span<uint8_t> area);
  void CopyPass();
  void TrimPass();
  void ScrapePass();
  bool ReadSectors(size_t first, size_t end);
  void Mark(size_t first, size_t end, TSectorState state);
  void MarkBad(size_t first, size_t end);
  void MarkSkipped(size_t first, size_t end);
  /// Moves NextOffset on by `count` handed-out bytes and lists the bad ones among them.
  void Advance(size_t count);
  void MarkUnreadable(const TUnreadableRange& range);

  IVolume& Volume;
  uint32_t SectorBytes;
  uint64_t VolumeSize;
  const std::atomic<bool>* AbortRequested;
  uint64_t NextOffset = 0;
  int FailuresInRow = 0;
  int LastError = 0;
  std::vector<TUnreadableRange> Unreadable;

  // The rescue under way: its bytes, sectors and what failed, in sectors of the area.
  std::span<uint8_t> Area;
  uint64_t AreaOffset = 0;
  std::vector<TSectorState> States;
  std::vector<TBadSectors> AreaBad;
  /// Bad ranges rescued but not yet handed out, in order.
  std::vector<TUnreadableRange> Pending;
  /// A rescue larger than the caller's block keeps its bytes here until handed out.
  std::vector<uint8_t> Rescued;
  size_t RescuedServed = 0;
  size_t RescuedEnd = 0;
  /// An abort stopped a rescue: the bytes after its settled part were never read.
  bool CutShort = false;
};

}  // namespace fennolux
