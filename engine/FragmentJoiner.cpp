// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/FragmentJoiner.h"

#include <algorithm>
#include <numeric>

#include "engine/JpegCarverUnit.h"
#include "engine/JpegDecodeCheck.h"

namespace fennolux {

namespace {

// Offset (in `bytes`) of the first FF at or after `from` whose next byte stops a scan, by
// the carver's own rule; the size of `bytes` when there is none.
int64_t FindStop(std::span<const uint8_t> bytes, int64_t from) {
  const auto size = static_cast<int64_t>(bytes.size());
  if (from + 1 >= size) return size;
  const auto count = static_cast<size_t>(size - 1 - from);
  const size_t stop = TJpegCarver::FindScanStop(bytes.data() + from, count);
  return stop == count ? size : from + static_cast<int64_t>(stop);
}

// How much rougher than the picture's own rows a seam may be: the brightness of blocks
// changes from row to row in any picture, but a piece of another picture (or of another
// place in this one) starts from the wrong brightness and jumps.
bool SeamHolds(double seam, double usual) { return seam >= 0 && seam <= 2.5 * usual + 48; }


using TPlace = TJpegScanWalker::TPlace;
using TStop = TJpegScanWalker::TStop;

// Where a piece may end: a cluster boundary, with the walk's place at the last MCU start
// before it (its Byte counted in the stream the walk went over).
struct TCut {
  int64_t Boundary = 0;
  TPlace Place;
};

// Keeps the cuts of the last few boundaries a walk passes: the walker notices a wrong byte
// a little after it, so the piece may end at any of the last boundaries before that.
class TCutKeeper {
 public:
  // `firstBoundary`: the first boundary of interest; `streamStart`: the volume offset of
  // the stream's byte `streamOrigin`.
  TCutKeeper(int64_t firstBoundary, int64_t clusterSize, int64_t streamOrigin, int64_t streamStart, size_t kept)
      : Next(firstBoundary), Size(clusterSize), Origin(streamOrigin), Start(streamStart), Kept(kept) {}

  void OnMcu(const TPlace& at) {
    while (Offset(at) > Next) Keep();
    Previous = at;
    Seen = true;
  }
  // The walk stopped, its bytes going wrong from volume offset `wrongFrom`.
  std::vector<TCut> CutsBefore(int64_t wrongFrom) {
    while (Seen && Next <= wrongFrom && Offset(Previous) <= Next) Keep();
    std::erase_if(Cuts, [&](const TCut& cut) { return cut.Boundary > wrongFrom; });
    return Cuts;
  }

 private:
  int64_t Offset(const TPlace& at) const { return Start + (at.Byte - Origin); }
  void Keep() {
    if (Seen) {
      Cuts.push_back({Next, Previous});
      if (Cuts.size() > Kept) Cuts.erase(Cuts.begin());
    }
    Next += Size;
  }
  int64_t Next;
  int64_t Size;
  int64_t Origin;
  int64_t Start;
  size_t Kept;
  TPlace Previous;
  bool Seen = false;
  std::vector<TCut> Cuts;
};

}  // namespace

TFragmentJoiner::TFragmentJoiner(TScanWindow& window) : Window(window) {}

int64_t TFragmentJoiner::ReachTo(int64_t from, int64_t to) {
  // Range serves only bytes an earlier request has been given: ask for them a read at a time.
  Window.Position = from;
  while (Window.Position < to) {
    const std::span<const uint8_t> more = Window.FromPosition(1);
    if (more.empty()) break;
    Window.Position += std::min<int64_t>(static_cast<int64_t>(more.size()), to - Window.Position);
  }
  return Window.Position;
}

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
  // The allocation table, where the window still holds it: it tells a deleted picture's
  // clusters from a live file's and gives a live file's clusters outright.
  if (FromFileSystem && FromFileSystem->FatOffset >= 0 &&
      FromFileSystem->FatOffset + FromFileSystem->FatBytes <= TScanWindow::History / 2) {
    const int64_t from = FromFileSystem->FatOffset, to = from + FromFileSystem->FatBytes;
    if (ReachTo(from, to) >= to) {
      const std::span<const uint8_t> table = Window.Range(from, to);
      Fat = TFatTable({table.begin(), table.end()}, FromFileSystem->FatBits, FromFileSystem->ClusterCount);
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
  // The run's allowance, and for this picture twice its first part: a picture whose
  // first part lies among many others from the same camera has many pieces to try.
  const int64_t runBudget = WalkAllowance + searched / 32;
  if (Walked >= runBudget || breakAt - start < 64) return false;
  Clusters = Geometry();
  // Without the clusters there is no telling where a piece may end: every sector would be a
  // candidate, and pictures that do not start on common boundaries are not a camera's files.
  if (Clusters.Source == TClusterGeometry::TSource::Sectors) return false;
  // A file starts on a cluster boundary. A picture that starts elsewhere is inside another
  // file (a preview in a photograph's header, a frame in a movie) and is cut into pieces
  // only with that file: joining one would put together a picture that never was.
  if (Clusters.BoundaryFrom(start) != start) return false;
  Budget = std::min(runBudget, Walked + 2 * (breakAt - start) + PerPictureAllowance);
  {
    const std::span<const uint8_t> carved = Window.Range(start, breakAt);
    FirstPart.assign(carved.begin(), carved.end());
  }
  // A picture found by its identifier may have lost its start marker to other bytes.
  WrittenBytes = FirstPart[0] != 0xFF || FirstPart[1] != 0xD8 ? 2 : 0;
  FirstPart[0] = 0xFF;
  FirstPart[1] = 0xD8;
  if (!Walker.ReadHeaders(FirstPart)) return false;
  const int64_t scanFrom = start + Walker.ScanStart();
  if (scanFrom >= breakAt) return false;
  ++Tries;

  // A file the allocation table still holds: its chain of clusters is the answer.
  if (Fat.Known() && !Fat.Free(Clusters.ClusterAt(start))) {
    return TakeRegion(start, breakAt) && JoinChain(start, bytes, pieces);
  }

  // Walk the first part once, keeping the places at the last few boundaries it passes.
  Walker.Brightness.assign(Walker.BrightnessSize(), 0);
  TPlace place = Walker.StartPlace();
  TCutKeeper keeper(Clusters.BoundaryFrom(scanFrom + 1), Clusters.Size, 0, scanFrom, FirstEnds);
  const std::span<const uint8_t> scan = std::span<const uint8_t>(FirstPart).subspan(static_cast<size_t>(scanFrom - start));
  const TJpegScanWalker::TOutcome first =
      Walker.Walk(place, scan, {}, Walker.McuCount(), [&](const TPlace& at) { keeper.OnMcu(at); });
  Walked += breakAt - scanFrom;
  if (first.Stop == TStop::Finished) return false;  // whole already: not for us
  const std::vector<TCut> ends = keeper.CutsBefore(scanFrom + first.At);
  if (ends.empty()) return false;

  if (!TakeRegion(start, breakAt)) return false;

  // Latest first-part end first: the walker notices a wrong byte soon after it.
  for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
    const std::vector<uint8_t> tail(scan.begin() + end->Place.Byte, scan.begin() + (end->Boundary - scanFrom));
    TPlace at = end->Place;
    at.Byte = 0;
    std::vector<TByteRun> chain = {{start, end->Boundary - start}};
    if (Extend(tail, at, end->Boundary, chain, bytes)) {
      pieces = std::move(chain);
      for (size_t i = 1; i < pieces.size(); ++i) UsedPieces.push_back(pieces[i].Offset);
      ++Joined;
      return true;
    }
  }
  return false;
}

bool TFragmentJoiner::TakeRegion(int64_t start, int64_t breakAt) {
  // The clusters after the break, as far as the window keeps bytes from the start.
  RegionFrom = Clusters.BoundaryFrom(breakAt);
  const int64_t limit = start + static_cast<int64_t>(TJpegCarver::MaxPictureSize) + TScanWindow::MaxPeek;
  if (ReachTo(RegionFrom, limit) - RegionFrom < 4 || Walked >= Budget) return false;
  // The window's memory comes in pieces, so the stretch is usually a copy: counted as a
  // thirty-second of as many bytes walked, so that many short tries cannot copy without end.
  Region = Window.Range(RegionFrom, Window.Position);
  Walked += static_cast<int64_t>(Region.size()) / 32;
  Candidates = 0;
  return true;
}

int64_t TFragmentJoiner::StopFrom(int64_t offset) {
  const int64_t at = offset - RegionFrom;
  if (at < StopSoughtFrom || at > StopAfter) {
    StopSoughtFrom = at;
    StopAfter = FindStop(Region, at);
  }
  return RegionFrom + StopAfter;
}

bool TFragmentJoiner::Extend(const std::vector<uint8_t>& tail, const TPlace& place, int64_t otherFrom,
                             std::vector<TByteRun>& chain, std::vector<uint8_t>& bytes) {
  const int64_t joinMcu = place.Mcu;
  const int64_t row = Walker.McusPerRow();
  const double usual = Walker.SeamAt(std::max<int64_t>(0, joinMcu - 8 * row), joinMcu);
  if (usual < 0 || joinMcu < 2 * row) return false;  // too little above the seam to judge it
  const int64_t regionTo = RegionFrom + static_cast<int64_t>(Region.size());
  const int64_t firstStart = std::max(RegionFrom, Clusters.BoundaryFrom(otherFrom + 1));
  StopSoughtFrom = StopAfter = -1;
  const int64_t sizeSoFar = std::accumulate(chain.begin(), chain.end(), int64_t{0},
                                            [](int64_t sum, const TByteRun& run) { return sum + run.Length; });
  // Two rounds: first the boundaries that follow the end of something else (a stop in the
  // cluster before: another file's end marker and slack, a movie's bytes), where a file
  // system puts the next piece; then the rest, fewer of them.
  for (int round = 0; round < 2; ++round) {
    int inRound = 0;
    for (int64_t second = firstStart; second < regionTo && Walked < Budget; second += Clusters.Size) {
      if (inRound >= (round == 0 ? MaxCandidates : MaxCandidates / 16) || Candidates >= 4 * MaxCandidates) break;
      const bool afterSomething = second - Clusters.Size < RegionFrom || StopFrom(second - Clusters.Size) < second;
      if (afterSomething != (round == 0)) continue;
      if (std::find(UsedPieces.begin(), UsedPieces.end(), second) != UsedPieces.end()) continue;
      // A deleted picture's pieces lie in clusters no file uses now (or in none).
      if (Fat.Known() && !Fat.Free(Clusters.ClusterAt(second))) continue;
      const int64_t stop = StopFrom(second);
      const bool last = stop + 1 < regionTo && Region[static_cast<size_t>(stop + 1 - RegionFrom)] == 0xD9;
      // A piece in the middle runs as scan data to the boundary where something else begins
      // (another file's start marker, a movie's bytes): the first stop lies in the cluster
      // after its end. It is at least one whole cluster.
      const int64_t pieceEnd = last ? stop + 2 : Clusters.BoundaryUpTo(stop);
      if (stop == second || (!last && (pieceEnd < second + Clusters.Size || chain.size() + 1 >= MaxPieces))) continue;
      if (sizeSoFar + (pieceEnd - second) > static_cast<int64_t>(TJpegCarver::MaxPictureSize)) continue;
      ++inRound;
      ++Candidates;
      const std::span<const uint8_t> rest = Region.subspan(static_cast<size_t>(second - RegionFrom),
                                                           static_cast<size_t>(pieceEnd - second));
      TPlace at = place;
      TCutKeeper keeper(pieceEnd, Clusters.Size, static_cast<int64_t>(tail.size()), second, 1);
      const auto onMcu = [&](const TPlace& mcu) { keeper.OnMcu(mcu); };
      // A few MCUs first, then the rest of their row: most wrong pieces fail there, by a bad
      // code or by the seam, long before their end.
      TJpegScanWalker::TOutcome outcome;
      bool seamBroken = false;
      for (const int64_t until : {joinMcu + std::min<int64_t>(row, SeamFirstMcus), joinMcu + row, Walker.McuCount()}) {
        outcome = Walker.Walk(at, tail, rest, until, onMcu);
        const int64_t walkedRow = std::min(at.Mcu, joinMcu + row);
        if (until <= joinMcu + row && walkedRow > joinMcu && !SeamHolds(Walker.SeamAt(joinMcu, walkedRow), usual)) {
          seamBroken = true;
          break;
        }
        if (outcome.Stop != TStop::Paused) break;
      }
      Walked += outcome.At;
      if (seamBroken) continue;
      if (last) {
        if (outcome.Stop != TStop::Finished) continue;
        chain.push_back({second, pieceEnd - second});
        if (Assemble(chain, bytes)) return true;
        chain.pop_back();
        continue;
      }
      // A middle piece is this picture's scan to its last byte: the walk runs out of bytes
      // there, not into a wrong one.
      if (outcome.Stop != TStop::StreamEnd) continue;
      const std::vector<TCut> cuts = keeper.CutsBefore(pieceEnd);
      if (cuts.empty() || cuts.back().Boundary != pieceEnd) continue;
      const TCut& cut = cuts.back();
      // The stream from the cut on: what is left of the tail, then this piece.
      const auto cutAt = static_cast<size_t>(cut.Place.Byte);
      std::vector<uint8_t> nextTail;
      nextTail.reserve(tail.size() + rest.size() - cutAt);
      if (cutAt < tail.size()) nextTail.assign(tail.begin() + static_cast<ptrdiff_t>(cutAt), tail.end());
      nextTail.insert(nextTail.end(), rest.begin() + static_cast<ptrdiff_t>(cutAt > tail.size() ? cutAt - tail.size() : 0),
                      rest.end());
      TPlace nextPlace = cut.Place;
      nextPlace.Byte = 0;
      chain.push_back({second, pieceEnd - second});
      if (Extend(nextTail, nextPlace, pieceEnd, chain, bytes)) return true;
      chain.pop_back();
      StopSoughtFrom = StopAfter = -1;
    }
  }
  return false;
}

bool TFragmentJoiner::JoinChain(int64_t start, std::vector<uint8_t>& bytes, std::vector<TByteRun>& pieces) {
  const int64_t regionTo = RegionFrom + static_cast<int64_t>(Region.size());
  // The chain's clusters as runs of neighbours, each within the bytes at hand.
  std::vector<TByteRun> runs;
  int64_t cluster = Clusters.ClusterAt(start);
  int64_t total = 0;
  for (int64_t steps = 0; cluster != 0 && total < static_cast<int64_t>(TJpegCarver::MaxPictureSize); ++steps) {
    if (steps > Clusters.ClusterCount) return false;  // a loop
    const int64_t at = Clusters.ClusterOffset(cluster);
    const bool inFirst = at >= start && at + Clusters.Size <= start + static_cast<int64_t>(FirstPart.size());
    const bool inRegion = at >= RegionFrom && at + Clusters.Size <= regionTo;
    if (!inFirst && !inRegion) break;  // out of reach: what the chain gave so far must do
    if (!runs.empty() && runs.back().Offset + runs.back().Length == at &&
        (inFirst || runs.back().Offset >= RegionFrom)) {
      runs.back().Length += Clusters.Size;
    } else {
      runs.push_back({at, Clusters.Size});
    }
    total += Clusters.Size;
    cluster = Fat.Next(cluster);
  }
  if (runs.size() < 2) return false;
  bytes.clear();
  for (const TByteRun& run : runs) {
    const uint8_t* from = run.Offset < RegionFrom ? FirstPart.data() + (run.Offset - start)
                                                  : Region.data() + (run.Offset - RegionFrom);
    bytes.insert(bytes.end(), from, from + run.Length);
  }
  // The file ends in its last cluster's slack; the picture at its end marker.
  const int64_t scanStart = Walker.ScanStart();
  const int64_t stop = FindStop(bytes, scanStart);
  if (stop + 1 >= static_cast<int64_t>(bytes.size()) || bytes[static_cast<size_t>(stop + 1)] != 0xD9) return false;
  bytes.resize(static_cast<size_t>(stop + 2));
  bytes[0] = 0xFF;
  bytes[1] = 0xD8;
  if (!CheckJpegDecodes(bytes).Decodes) return false;
  // The runs, cut where the picture ends.
  int64_t left = stop + 2;
  pieces.clear();
  for (const TByteRun& run : runs) {
    if (left <= 0) break;
    pieces.push_back({run.Offset, std::min(run.Length, left)});
    left -= run.Length;
  }
  if (pieces.size() < 2) return false;
  ++Joined;
  return true;
}

bool TFragmentJoiner::Assemble(const std::vector<TByteRun>& chain, std::vector<uint8_t>& bytes) {
  bytes.assign(FirstPart.begin(), FirstPart.begin() + chain.front().Length);
  for (size_t i = 1; i < chain.size(); ++i) {
    const auto from = Region.begin() + (chain[i].Offset - RegionFrom);
    bytes.insert(bytes.end(), from, from + chain[i].Length);
  }
  return CheckJpegDecodes(bytes).Decodes;
}

}  // namespace fennolux
