// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/ClusterGeometry.h"
#include "engine/JpegScanWalker.h"
#include "engine/RunReport.h"
#include "engine/ScanWindowUnit.h"

namespace fennolux {

/// Puts back together a picture a file system stored in two pieces: its first part ends on a
/// cluster boundary, other clusters follow (another picture, a movie, free space) and its
/// second part starts on a later boundary and runs to its end marker. A carve from its start
/// breaks where the other clusters begin; the joiner looks for the second part in the
/// clusters that follow, as far as the scan window keeps bytes (about MaxPictureSize from
/// the picture's start).
///
/// The first part's scan is walked once (TJpegScanWalker), which says where it stops being
/// this picture's and keeps its place at the last few cluster boundaries before that. Each
/// boundary further on whose bytes run as scan data to an end marker is then tried as the
/// second part's start, going on from the kept place: it must decode every MCU the frame
/// holds and end exactly at the end marker, and the first row of blocks it gives must join
/// the row above as smoothly as the picture's rows join each other (a wrong piece from the
/// same camera uses the same Huffman tables and decodes, but its brightness jumps at the
/// seam). On a FAT16 or FAT32 volume the allocation table narrows this down: a picture whose
/// first cluster a file still uses is joined by that file's chain of clusters alone, and a
/// deleted one's pieces are looked for only in clusters no file uses now. The joined picture
/// is then decoded whole by libjpeg (JpegDecodeCheck) before it
/// counts. The nearest second part that passes wins.
///
/// Cost: walking is bounded per picture (twice its first part and PerPictureAllowance) and
/// per volume (WalkAllowance and a thirty-second of the bytes searched), so a card full of
/// broken pictures costs at most a fixed allowance and about as much again as reading it
/// from the page cache; a picture whose first part is too short to judge a seam by is not tried.
/// Only baseline pictures with one interleaved scan (what cameras write) that start on a
/// cluster boundary are joined, and only where the clusters are known (from the file system,
/// or from most pictures starting on them).
///
/// Thread contract: the carver's thread, between its carves.
class TFragmentJoiner {
 public:
  explicit TFragmentJoiner(TScanWindow& window);

  /// Reads the volume's file system (a FAT or exFAT boot sector at its start or at a
  /// partition a master boot record names) for the cluster size. Position must be 0; it is
  /// left there.
  void ReadFileSystem();
  /// A picture was found at `offset`: where pictures start shows the clusters when no file
  /// system says.
  void NotePictureStart(int64_t offset) { Alignment.Add(offset); }

  /// The cluster boundaries in use now.
  TClusterGeometry Geometry() const;

  /// Tries to join the picture starting at `start` whose carve broke at `breakAt` (the
  /// bytes [start, breakAt) have been given and are kept). On success `bytes` holds the
  /// whole picture, `pieces` where its parts lie on the volume, and the window's Position is
  /// past the furthest byte it read; on failure only Position has moved.
  /// `searched`: the bytes of the volume searched so far, which the walking allowance grows with.
  bool TryJoin(int64_t start, int64_t breakAt, int64_t searched, std::vector<uint8_t>& bytes,
               std::vector<TByteRun>& pieces);

  /// Bytes the walker may go over in a run: a fixed allowance and a thirty-second of the
  /// bytes searched (it walks at about a fiftieth of the speed a cached image is read at).
  static constexpr int64_t WalkAllowance = int64_t{16} * 1024 * 1024;
  /// Bytes one picture's try may walk on top of twice its first part.
  static constexpr int64_t PerPictureAllowance = int64_t{1} * 1024 * 1024;
  /// MCUs a piece is walked before its seam is first judged (then again after a whole row).
  static constexpr int64_t SeamFirstMcus = 16;
  /// Bytes walked so far.
  int64_t Walked = 0;
  /// After a join: 2 when the picture's start marker was put in place of other bytes (it was
  /// found by its identifier), else 0.
  uint32_t WrittenBytes = 0;
  /// Pictures joined, and tries made.
  uint64_t Joined = 0;
  uint64_t Tries = 0;

  /// Most boundaries tried as the start of a next piece, from one place: after the end of
  /// something else; a sixteenth as many elsewhere; four times as many in all per picture.
  static constexpr int MaxCandidates = 2048;
  /// Most pieces a picture is put together from.
  static constexpr size_t MaxPieces = 8;
  /// First-part ends tried: the last few cluster boundaries before the scan stopped being
  /// the picture's (the walker notices a wrong byte a little after it).
  static constexpr int FirstEnds = 3;

 private:
  /// Looks for the rest of the picture after a piece: `tail` is the piece's bytes from the
  /// MCU start `place` to its end, the other data after it begins at `otherFrom`. Appends
  /// the pieces it finds to `chain`; true when they end the picture and it decodes.
  bool Extend(const std::vector<uint8_t>& tail, const TJpegScanWalker::TPlace& place, int64_t otherFrom,
              std::vector<TByteRun>& chain, std::vector<uint8_t>& bytes);
  /// Joins a picture whose file the allocation table still holds by its chain of clusters,
  /// as far as they lie within reach.
  bool JoinChain(int64_t start, std::vector<uint8_t>& bytes, std::vector<TByteRun>& pieces);
  /// The picture of `chain` into `bytes`; true when libjpeg decodes it.
  bool Assemble(const std::vector<TByteRun>& chain, std::vector<uint8_t>& bytes);
  /// Takes the clusters after the break into Region, as far as the window keeps bytes from
  /// the picture's start; false when there are none or the allowance is spent.
  bool TakeRegion(int64_t start, int64_t breakAt);
  /// Has the window serve bytes [from, to), so that Range may give them; returns how far it
  /// got (short of `to` where the volume ends). Leaves Position there.
  int64_t ReachTo(int64_t from, int64_t to);
  /// The first stop of scan data at or after volume offset `offset` in the region.
  int64_t StopFrom(int64_t offset);

  TScanWindow& Window;
  std::optional<TClusterGeometry> FromFileSystem;
  TFatTable Fat;  // the allocation table, where the file system has one the joiner reads
  TAlignmentGuess Alignment;
  TJpegScanWalker Walker;
  std::vector<uint8_t> FirstPart;
  std::vector<int64_t> UsedPieces;  // a piece belongs to one picture only
  // The try in hand.
  TClusterGeometry Clusters;
  std::span<const uint8_t> Region;  // the bytes after the break
  int64_t RegionFrom = 0;
  int64_t Budget = 0;
  int Candidates = 0;
  int64_t StopSoughtFrom = -1;
  int64_t StopAfter = -1;
};

}  // namespace fennolux
