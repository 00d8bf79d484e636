// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BlockReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/ErrorNumbers.h"

namespace fennolux {
namespace {

// These say the device is gone, not that a sector is bad: rereading cannot help.
bool DeviceIsGone(const std::system_error& error) {
  const int code = error.code().value();
  return code == ENODEV || code == ENXIO || code == EBADF || code == ENOMEDIUM;
}

[[noreturn]] void ThrowDeviceGone() { throw std::system_error(ENODEV, std::generic_category(), "read"); }

size_t AtLeastOne(uint64_t count) { return static_cast<size_t>(std::max<uint64_t>(count, 1)); }

}  // namespace

TBlockReader::TBlockReader(IVolume& volume, uint32_t bytesPerSector, uint64_t volumeSize,
                           const std::atomic<bool>* abortRequested)
    : Volume(volume), SectorBytes(bytesPerSector == 0 ? 512 : bytesPerSector), VolumeSize(volumeSize),
      AbortRequested(abortRequested) {}

bool TBlockReader::Stopped() const {
  return AbortRequested != nullptr && AbortRequested->load(std::memory_order_relaxed);
}

size_t TBlockReader::ReadNext(std::span<uint8_t> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    if (RescuedServed < RescuedEnd) {
      const size_t take = std::min(buffer.size() - filled, RescuedEnd - RescuedServed);
      std::memcpy(buffer.data() + filled, Rescued.data() + RescuedServed, take);
      RescuedServed += take;
      filled += take;
      Advance(take);
      continue;
    }
    if (CutShort || Stopped()) break;
    // Never read past the size known at open: bytes there are not the source's.
    const uint64_t left = VolumeSize - NextOffset;
    if (left == 0) break;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size() - filled, left));
    const std::span<uint8_t> target = buffer.subspan(filled, want);
    if (ReadRange(NextOffset, target)) {
      filled += want;
      Advance(want);
      continue;
    }
    const size_t areaBytes = static_cast<size_t>(std::min<uint64_t>(left, std::max<uint64_t>(want, MinRescueBytes)));
    if (areaBytes == want) {
      const size_t settled = Rescue(target);
      filled += settled;
      Advance(settled);
    } else {
      if (Rescued.size() < areaBytes) Rescued.resize(areaBytes);
      RescuedServed = 0;
      RescuedEnd = Rescue(std::span<uint8_t>(Rescued).first(areaBytes));
    }
  }
  return filled;
}

size_t TBlockReader::DirectBytes(uint64_t skip, size_t want) const {
  if (!Volume.ReadsInParallel() || RescuedServed < RescuedEnd || CutShort || Stopped()) return 0;
  const uint64_t from = NextOffset + skip;
  if (from >= VolumeSize) return 0;
  return static_cast<size_t>(std::min<uint64_t>(want, VolumeSize - from));
}

bool TBlockReader::ReadDirect(uint64_t offset, std::span<uint8_t> buffer) const noexcept {
  try {
    return Volume.ReadAt(offset, buffer) == buffer.size();
  } catch (...) {
    return false;
  }
}

void TBlockReader::TakeDirect(size_t count) {
  FailuresInRow = 0;
  Advance(count);
}

bool TBlockReader::ReadRange(uint64_t offset, std::span<uint8_t> bytes) {
  size_t got = 0;
  try {
    got = Volume.ReadAt(offset, bytes);
  } catch (const std::system_error& error) {
    if (DeviceIsGone(error)) throw;
    LastError = error.code().value();
    // A pulled USB reader often fails its reads with EIO, just like a bad sector.
    if (++FailuresInRow % FailuresBeforePresenceCheck == 0 && !Volume.StillPresent()) ThrowDeviceGone();
    return false;
  }
  // Every read ends before the size known at open, so a short count is a source that got
  // shorter (a card pulled from a loop device, an image file cut), never its end.
  if (got < bytes.size()) ThrowDeviceGone();
  FailuresInRow = 0;
  return true;
}

size_t TBlockReader::Rescue(std::span<uint8_t> area) {
  Area = area;
  AreaOffset = NextOffset;
  const size_t sectors = (area.size() + SectorBytes - 1) / SectorBytes;
  States.assign(sectors, TSectorState::NonTried);
  AreaBad.clear();
  CopyPass();
  TrimPass();
  ScrapePass();
  // Only a stop leaves sectors unsettled; what lies after the first of them was never
  // read to the end, so it is neither handed out nor listed.
  size_t settled = 0;
  while (settled < sectors && (States[settled] == TSectorState::Finished || States[settled] == TSectorState::Bad ||
                               States[settled] == TSectorState::Skipped)) {
    ++settled;
  }
  if (settled < sectors) CutShort = true;
  std::sort(AreaBad.begin(), AreaBad.end(),
            [](const TBadSectors& a, const TBadSectors& b) { return a.First < b.First; });
  for (const TBadSectors& bad : AreaBad) {
    if (bad.First >= settled) break;
    const size_t begin = bad.First * SectorBytes;
    const size_t end = std::min<size_t>(bad.End * SectorBytes, area.size());
    Pending.push_back({AreaOffset + begin, end - begin, bad.OsError, bad.Kind});
  }
  return std::min<size_t>(settled * SectorBytes, area.size());
}

void TBlockReader::CopyPass() {
  const size_t sectors = States.size();
  const size_t pieceSectors = AtLeastOne(CopyPieceBytes / SectorBytes);
  const size_t firstSkip = AtLeastOne(FirstSkip / SectorBytes);
  const size_t maxSkip = AtLeastOne(MaxSkip / SectorBytes);
  // Forward: a failed piece is left for the trim, and the next ones are skipped in growing
  // steps, so a dead region costs a few reads here before the good data after it is reached.
  size_t skip = firstSkip;
  for (size_t at = 0; at < sectors;) {
    if (States[at] != TSectorState::NonTried) {
      ++at;
      continue;
    }
    size_t end = at;
    const size_t limit = at + std::min(pieceSectors, sectors - at);
    while (end < limit && States[end] == TSectorState::NonTried) ++end;
    if (Stopped()) return;
    if (ReadSectors(at, end)) {
      Mark(at, end, TSectorState::Finished);
      skip = firstSkip;
      at = end;
      continue;
    }
    Mark(at, end, TSectorState::NonTrimmed);
    at = end + std::min(skip, sectors - end);
    skip = std::min(skip * 2, maxSkip);
  }
  // Backward over what was skipped: the good data just before a failed piece comes in large
  // pieces too, instead of sector by sector in the trim.
  skip = firstSkip;
  for (size_t end = sectors; end > 0;) {
    if (States[end - 1] != TSectorState::NonTried) {
      --end;
      continue;
    }
    size_t at = end;
    const size_t limit = end - std::min(pieceSectors, end);
    while (at > limit && States[at - 1] == TSectorState::NonTried) --at;
    if (Stopped()) return;
    if (ReadSectors(at, end)) {
      Mark(at, end, TSectorState::Finished);
      skip = firstSkip;
      end = at;
      continue;
    }
    Mark(at, end, TSectorState::NonTrimmed);
    end = at - std::min(skip, at);
    skip = std::min(skip * 2, maxSkip);
  }
}

void TBlockReader::TrimPass() {
  const size_t sectors = States.size();
  const auto untried = [this](size_t sector) {
    return States[sector] == TSectorState::NonTried || States[sector] == TSectorState::NonTrimmed;
  };
  for (size_t at = 0; at < sectors;) {
    if (!untried(at)) {
      ++at;
      continue;
    }
    size_t areaEnd = at;
    while (areaEnd < sectors && untried(areaEnd)) ++areaEnd;
    // Inward from the leading edge until a sector fails: that is where the bad data begins.
    size_t front = at;
    while (front < areaEnd) {
      if (Stopped()) return;
      const bool good = ReadSectors(front, front + 1);
      if (good) {
        Mark(front, front + 1, TSectorState::Finished);
      } else {
        MarkBad(front, front + 1);
      }
      ++front;
      if (!good) break;
    }
    // And from the trailing edge back, to where it ends.
    size_t back = areaEnd;
    while (back > front) {
      if (Stopped()) return;
      const bool good = ReadSectors(back - 1, back);
      if (good) {
        Mark(back - 1, back, TSectorState::Finished);
      } else {
        MarkBad(back - 1, back);
      }
      --back;
      if (!good) break;
    }
    Mark(front, back, TSectorState::NonScraped);
    at = areaEnd;
  }
}

void TBlockReader::ScrapePass() {
  const size_t sectors = States.size();
  const size_t maxProbe = AtLeastOne(MaxProbeBytes / SectorBytes);
  for (size_t run = 0; run < sectors;) {
    if (States[run] != TSectorState::NonScraped) {
      ++run;
      continue;
    }
    size_t runEnd = run;
    while (runEnd < sectors && States[runEnd] == TSectorState::NonScraped) ++runEnd;
    int failures = 0;
    size_t step = 1;
    size_t at = run;
    while (at < runEnd) {
      if (Stopped()) return;
      if (failures < FailuresBeforeProbe) {
        if (ReadSectors(at, at + 1)) {
          Mark(at, at + 1, TSectorState::Finished);
          failures = 0;
        } else {
          MarkBad(at, at + 1);
          ++failures;
        }
        ++at;
        continue;
      }
      // Many failures in a row: a dead region. Reading each of its sectors would fail
      // thousands of times per MiB, so read only the last sector of a growing step.
      const size_t probe = at + std::min(step, runEnd - at) - 1;
      if (!ReadSectors(probe, probe + 1)) {
        MarkSkipped(at, probe);
        MarkBad(probe, probe + 1);
        at = probe + 1;
        step = std::min(step * 2, maxProbe);
        continue;
      }
      Mark(probe, probe + 1, TSectorState::Finished);
      // Good data again: walk back from the probe to where it begins.
      size_t back = probe;
      while (back > at) {
        if (Stopped()) return;
        if (!ReadSectors(back - 1, back)) {
          MarkSkipped(at, back - 1);
          MarkBad(back - 1, back);
          break;
        }
        Mark(back - 1, back, TSectorState::Finished);
        --back;
      }
      at = probe + 1;
      failures = 0;
      step = 1;
    }
    run = runEnd;
  }
}

bool TBlockReader::ReadSectors(size_t first, size_t end) {
  const size_t begin = first * SectorBytes;
  const size_t stop = std::min<size_t>(end * SectorBytes, Area.size());
  return ReadRange(AreaOffset + begin, Area.subspan(begin, stop - begin));
}

void TBlockReader::Mark(size_t first, size_t end, TSectorState state) {
  std::fill(States.begin() + static_cast<ptrdiff_t>(first), States.begin() + static_cast<ptrdiff_t>(end), state);
}

void TBlockReader::MarkBad(size_t first, size_t end) {
  Mark(first, end, TSectorState::Bad);
  const size_t begin = first * SectorBytes;
  const size_t stop = std::min<size_t>(end * SectorBytes, Area.size());
  // A failed read may have left part of its bytes behind; the scan sees zeros there.
  std::memset(Area.data() + begin, 0, stop - begin);
  AreaBad.push_back({first, end, LastError, TUnreadableKind::Failed});
}

void TBlockReader::MarkSkipped(size_t first, size_t end) {
  if (first >= end) return;
  Mark(first, end, TSectorState::Skipped);
  const size_t begin = first * SectorBytes;
  const size_t stop = std::min<size_t>(end * SectorBytes, Area.size());
  // Never read: the buffer still holds whatever an earlier read left there.
  std::memset(Area.data() + begin, 0, stop - begin);
  AreaBad.push_back({first, end, 0, TUnreadableKind::NotTried});
}

void TBlockReader::Advance(size_t count) {
  NextOffset += count;
  size_t listed = 0;
  for (; listed < Pending.size(); ++listed) {
    TUnreadableRange& range = Pending[listed];
    if (range.Offset >= NextOffset) break;
    const uint64_t handedOut = std::min(range.Length, NextOffset - range.Offset);
    MarkUnreadable({range.Offset, handedOut, range.OsError, range.Kind});
    if (handedOut < range.Length) {
      range.Offset += handedOut;
      range.Length -= handedOut;
      break;
    }
  }
  Pending.erase(Pending.begin(), Pending.begin() + static_cast<ptrdiff_t>(listed));
}

void TBlockReader::MarkUnreadable(const TUnreadableRange& range) {
  if (range.Length == 0) return;
  if (!Unreadable.empty()) {
    TUnreadableRange& last = Unreadable.back();
    // Failed and untried bytes stay apart: only the untried ones are worth another pass.
    if (last.Offset + last.Length == range.Offset && last.Kind == range.Kind) {
      last.Length += range.Length;
      last.OsError = range.OsError;
      return;
    }
  }
  Unreadable.push_back(range);
}

}  // namespace fennolux
