// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/FragmentJoiner.h"

#include <algorithm>
#include <cstring>

#include "engine/JpegCarverUnit.h"
#include "engine/JpegDecodeCheck.h"

namespace fennolux {

namespace {

// Where a second part's scan may stop: an FF before the end marker or before a code that
// cannot stand in entropy-coded data (the carver's own rule).
bool StopsScan(uint8_t code) { return code == 0xD9 || (code >= 0x02 && code <= 0xBF) || code == 0xD8; }

// Offset (in `bytes`) of the first FF at or after `from` whose next byte stops a scan;
// the size of `bytes` when there is none.
int64_t FindStop(std::span<const uint8_t> bytes, int64_t from) {
  const uint8_t* data = bytes.data();
  const auto size = static_cast<int64_t>(bytes.size());
  for (int64_t at = from; at + 1 < size;) {
    const void* found = std::memchr(data + at, 0xFF, static_cast<size_t>(size - 1 - at));
    if (found == nullptr) break;
    at = static_cast<const uint8_t*>(found) - data;
    if (StopsScan(data[at + 1])) return at;
    ++at;
  }
  return size;
}

// How much rougher than the picture's own rows a seam may be: the brightness of blocks
// changes from row to row in any picture, but a piece of another picture (or of another
// place in this one) starts from the wrong brightness and jumps.
bool SeamHolds(double seam, double usual) { return seam >= 0 && seam <= 2.5 * usual + 48; }

}  // namespace

TFragmentJoiner::TFragmentJoiner(TScanWindow& window) : Window(window) {}

void TFragmentJoiner::ReadFileSystem() {
  const int64_t home = Window.Position;
  const auto bootSectorAt = [&](int64_t offset) -> std::optional<TClusterGeometry> {
    Window.Position = offset;
    const uint8_t* sector = Window.Peek(512);
    return sector == nullptr ? std::nullopt : ReadBootSector({sector, 512}, offset);
  };
  FromFileSystem = bootSectorAt(0);
  if (!FromFileSystem) {
    Window.Position = 0;
    if (const uint8_t* mbr = Window.Peek(512)) {
      const std::vector<int64_t> starts = ReadPartitionStarts({mbr, 512});
      // The window keeps bytes only so far back: a partition further in is not read here.
      for (int64_t start : starts) {
        if (start + 512 > TScanWindow::History / 2) continue;
        FromFileSystem = bootSectorAt(start);
        if (FromFileSystem) break;
      }
    }
  }
  Window.Position = home;
}

TClusterGeometry TFragmentJoiner::Geometry() const {
  if (FromFileSystem) return *FromFileSystem;
  if (std::optional<TClusterGeometry> guess = Alignment.Guess()) return *guess;
  return TClusterGeometry{};
}

bool TFragmentJoiner::TryJoin(int64_t start, int64_t breakAt, int64_t searched, std::vector<uint8_t>& bytes,
                              std::vector<TByteRun>& pieces) {
  const int64_t budget = WalkAllowance + searched / 2;
  if (Walked >= budget || breakAt - start < 64) return false;
  {
    const std::span<const uint8_t> carved = Window.Range(start, breakAt);
    FirstPart.assign(carved.begin(), carved.end());
  }
  // A picture found by its identifier may have lost its start marker to other bytes.
  FirstPart[0] = 0xFF;
  FirstPart[1] = 0xD8;
  const std::span<const uint8_t> picture(FirstPart);
  if (!Walker.ReadHeaders(picture)) return false;
  const int64_t scanFrom = start + Walker.ScanStart();
  if (scanFrom >= breakAt) return false;
  ++Tries;
  const TClusterGeometry clusters = Geometry();

  // Walk the first part once, keeping the place at the last MCU start before each
  // cluster boundary it passes (a ring of the latest few).
  struct TEnd {
    int64_t Boundary = 0;
    TJpegScanWalker::TPlace Place;
  };
  std::vector<TEnd> ends;
  Walker.Brightness.assign(Walker.BrightnessSize(), 0);
  TJpegScanWalker::TPlace place = Walker.StartPlace();
  TJpegScanWalker::TPlace previous = place;
  int64_t boundary = clusters.BoundaryFrom(scanFrom + 1);
  const auto keepEnd = [&](const TJpegScanWalker::TPlace& at) {
    ends.push_back({boundary, at});
    if (ends.size() > FirstEnds) ends.erase(ends.begin());
  };
  const std::span<const uint8_t> scan = picture.subspan(static_cast<size_t>(scanFrom - start));
  const TJpegScanWalker::TOutcome first =
      Walker.Walk(place, scan, {}, Walker.McuCount(), [&](const TJpegScanWalker::TPlace& at) {
        while (scanFrom + at.Byte > boundary) {
          keepEnd(previous);
          boundary += clusters.Size;
        }
        previous = at;
      });
  Walked += breakAt - scanFrom;
  if (first.Stop == TJpegScanWalker::TStop::Finished) return false;  // whole already: not for us
  const int64_t wrongFrom = scanFrom + first.At;
  while (boundary <= wrongFrom && scanFrom + previous.Byte <= boundary) {
    keepEnd(previous);
    boundary += clusters.Size;
  }
  std::erase_if(ends, [&](const TEnd& end) { return end.Boundary > wrongFrom || end.Boundary <= scanFrom; });
  if (ends.empty()) return false;

  // The clusters after the break, as far as the window keeps bytes from the start.
  const int64_t regionFrom = clusters.BoundaryFrom(breakAt);
  const int64_t limit = start + static_cast<int64_t>(TJpegCarver::MaxPictureSize) + TScanWindow::MaxPeek;
  Window.Position = regionFrom;
  while (Window.Position < limit) {
    const std::span<const uint8_t> more = Window.FromPosition(1);
    if (more.empty()) break;
    Window.Position += std::min<int64_t>(static_cast<int64_t>(more.size()), limit - Window.Position);
  }
  const int64_t regionTo = Window.Position;
  if (regionTo - regionFrom < 4) return false;
  const std::span<const uint8_t> region = Window.Range(regionFrom, regionTo);
  // The stop after each boundary, found once for a stretch of scan data that holds many.
  int64_t stopSoughtFrom = -1, stopAfter = -1;
  const auto stopFrom = [&](int64_t offset) {
    if (offset < stopSoughtFrom || offset > stopAfter) {
      stopSoughtFrom = offset;
      stopAfter = FindStop(region, offset);
    }
    return stopAfter;
  };

  int candidates = 0;
  // Latest first-part end first: the walker notices a wrong byte soon after it.
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
    const int64_t joinMcu = end->Place.Mcu;
    const int64_t row = Walker.McusPerRow();
    const double usual = Walker.SeamAt(std::max<int64_t>(0, joinMcu - 8 * row), joinMcu);
    if (usual < 0 || joinMcu < 2 * row) continue;  // too little above the seam to judge it
    // The bytes between the kept place and the boundary are walked again before each try.
    const std::span<const uint8_t> tail(FirstPart.data() + (scanFrom - start) + end->Place.Byte,
                                        FirstPart.data() + (end->Boundary - start));
    for (int64_t second = regionFrom; second < regionTo && candidates < MaxCandidates && Walked < budget;
         second += clusters.Size) {
      const int64_t stop = stopFrom(second - regionFrom);
      if (stop + 1 >= static_cast<int64_t>(region.size())) break;
      const int64_t endMarker = regionFrom + stop;
      if (endMarker == second || region[static_cast<size_t>(stop + 1)] != 0xD9) continue;
      if (std::find(UsedSecondParts.begin(), UsedSecondParts.end(), second) != UsedSecondParts.end()) continue;
      const int64_t total = (end->Boundary - start) + (endMarker + 2 - second);
      if (total > static_cast<int64_t>(TJpegCarver::MaxPictureSize)) continue;
      ++candidates;
      const std::span<const uint8_t> rest = region.subspan(static_cast<size_t>(second - regionFrom),
                                                           static_cast<size_t>(endMarker + 2 - second));
      TJpegScanWalker::TPlace at = end->Place;
      at.Byte = 0;
      // One row of MCUs first: most wrong pieces fail there, by a bad code or by the seam.
      TJpegScanWalker::TOutcome outcome = Walker.Walk(at, tail, rest, joinMcu + row);
      if (outcome.Stop == TJpegScanWalker::TStop::Paused &&
          !SeamHolds(Walker.SeamAt(joinMcu + 1, joinMcu + row), usual)) {
        Walked += outcome.At;
        continue;
      }
      if (outcome.Stop == TJpegScanWalker::TStop::Paused) outcome = Walker.Walk(at, tail, rest, Walker.McuCount());
      Walked += outcome.At;
      if (outcome.Stop != TJpegScanWalker::TStop::Finished) continue;
      bytes.assign(FirstPart.begin(), FirstPart.begin() + (end->Boundary - start));
      bytes.insert(bytes.end(), rest.begin(), rest.end());
      if (!CheckJpegDecodes(bytes).Decodes) continue;
      pieces = {{start, end->Boundary - start}, {second, endMarker + 2 - second}};
      UsedSecondParts.push_back(second);
      ++Joined;
      return true;
    }
  }
  return false;
}

}  // namespace fennolux
