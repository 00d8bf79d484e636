// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/BlockReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fennolux {
namespace {

// These say the device is gone, not that a sector is bad: rereading cannot help.
bool DeviceIsGone(const std::system_error& error) {
  const int code = error.code().value();
  return code == ENODEV || code == ENXIO || code == EBADF || code == ENOMEDIUM;
}

constexpr size_t RescuePieceBytes = 64 * 1024;

}  // namespace

TBlockReader::TBlockReader(IVolume& volume, uint32_t bytesPerSector, uint64_t volumeSize)
    : Volume(volume), SectorBytes(bytesPerSector == 0 ? 512 : bytesPerSector), VolumeSize(volumeSize) {}

size_t TBlockReader::ReadNext(std::span<uint8_t> buffer) {
  // Inside a bad stretch a whole-block read would only fail again, slowly.
  if (FailStreak < FailuresBeforeSkip) {
    try {
      const size_t got = Volume.ReadAt(NextOffset, buffer);
      NextOffset += got;
      return got;
    } catch (const std::system_error& error) {
      if (DeviceIsGone(error)) throw;
      LastError = error.code().value();
    }
  }
  return Rescue(buffer);
}

bool TBlockReader::ReadSector(std::span<uint8_t> buffer, size_t at, size_t& got, bool& ended) {
  const size_t length = std::min<size_t>(SectorBytes, buffer.size() - at);
  try {
    got = Volume.ReadAt(NextOffset + at, buffer.subspan(at, length));
    ended = got < length;
    return true;
  } catch (const std::system_error& error) {
    if (DeviceIsGone(error)) throw;
    LastError = error.code().value();
    std::memset(buffer.data() + at, 0, length);
    got = length;
    ended = false;
    return false;
  }
}

void TBlockReader::CheckStillPresent() {
  if (!Volume.StillPresent()) throw std::system_error(ENODEV, std::generic_category(), "read");
}

size_t TBlockReader::Rescue(std::span<uint8_t> whole) {
  // Never make up bytes past the end of the volume.
  const uint64_t left = NextOffset < VolumeSize ? VolumeSize - NextOffset : 0;
  const std::span<uint8_t> buffer = whole.first(static_cast<size_t>(std::min<uint64_t>(whole.size(), left)));
  size_t filled = 0;
  bool ended = false;
  while (filled < buffer.size() && !ended) {
    if (FailStreak < FailuresBeforeSkip) {
      const size_t pieceBytes = std::min(RescuePieceBytes, buffer.size() - filled);
      try {
        const size_t got = Volume.ReadAt(NextOffset + filled, buffer.subspan(filled, pieceBytes));
        filled += got;
        ended = got < pieceBytes;
        FailStreak = 0;
        SkipStep = FirstSkip;
        continue;
      } catch (const std::system_error& error) {
        if (DeviceIsGone(error)) throw;
        LastError = error.code().value();
      }
      // The piece failed somewhere: crawl through it sector by sector.
      const size_t pieceEnd = filled + pieceBytes;
      while (filled < pieceEnd && !ended && FailStreak < FailuresBeforeSkip) {
        size_t got = 0;
        if (ReadSector(buffer, filled, got, ended)) {
          FailStreak = 0;
          SkipStep = FirstSkip;
        } else {
          MarkUnreadable(NextOffset + filled, got, LastError);
          if (++FailStreak == FailuresBeforeSkip) CheckStillPresent();
        }
        filled += got;
      }
      continue;
    }
    // A bad stretch: probe the last sector of the next jump instead of every sector.
    const size_t jumpEnd = static_cast<size_t>(std::min<uint64_t>(filled + SkipStep, buffer.size()));
    const size_t lastSector = jumpEnd - std::min<size_t>(SectorBytes, jumpEnd - filled);
    size_t got = 0;
    if (lastSector <= filled || !ReadSector(buffer, lastSector, got, ended)) {
      if (lastSector <= filled) {
        // The jump is a single sector: that is just the next sector to try.
        if (ReadSector(buffer, filled, got, ended)) {
          filled += got;
          FailStreak = 0;
          SkipStep = FirstSkip;
          continue;
        }
      }
      CheckStillPresent();
      std::memset(buffer.data() + filled, 0, jumpEnd - filled);
      MarkUnreadable(NextOffset + filled, jumpEnd - filled, LastError);
      filled = jumpEnd;
      SkipStep = std::min(SkipStep * 2, MaxSkip);
      continue;
    }
    // Good data again somewhere before the probe: halve the gap to find where it starts.
    size_t bad = filled;  // first sector not known to be good
    size_t good = lastSector;
    while (good - bad > SectorBytes) {
      const size_t middle = bad + (good - bad) / SectorBytes / 2 * SectorBytes;
      size_t probeGot = 0;
      bool probeEnded = false;
      if (ReadSector(buffer, middle, probeGot, probeEnded)) {
        good = middle;
      } else {
        bad = middle + SectorBytes;
      }
    }
    if (bad < good && ReadSector(buffer, bad, got, ended)) good = bad;
    std::memset(buffer.data() + filled, 0, good - filled);
    MarkUnreadable(NextOffset + filled, good - filled, LastError);
    filled = good;
    FailStreak = 0;
    SkipStep = FirstSkip;
    ended = false;
  }
  NextOffset += filled;
  return filled;
}

void TBlockReader::MarkUnreadable(uint64_t offset, uint64_t length, int osError) {
  if (length == 0) return;
  if (!Unreadable.empty()) {
    TUnreadableRange& last = Unreadable.back();
    if (last.Offset + last.Length == offset) {
      last.Length += length;
      last.OsError = osError;
      return;
    }
  }
  Unreadable.push_back({offset, length, osError});
}

}  // namespace fennolux
