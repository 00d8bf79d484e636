// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "engine/FragmentJoiner.h"
#include "engine/PictureLimits.h"
#include "engine/RunReport.h"
#include "engine/ScanWindowUnit.h"

namespace fennolux {

/// Finds JPEG pictures in the raw bytes of a volume and cuts each one out whole.
///
/// A position is a picture start when an EXIF, JFIF or XMP identifier stands six bytes
/// after it (where it stands when the first segment after the start marker is one of
/// those application segments). From there the carve follows the marker structure: the
/// two start bytes, every header segment by its own length up to and including the
/// start of scan, then the entropy-coded bytes up to the first FF D9.
///
/// A start marker followed by a first segment the identifiers do not cover (IsOtherStart:
/// Adobe's APP14, an APP0 that is not JFIF, a table or a frame header) is carved the same
/// way, but its picture is kept only when no header segment carries an identifier (that
/// picture is the identifier rules' to find, as before), its restart markers are in order
/// and libjpeg decodes it to the end without a warning (engine/JpegDecodeCheck.h). One
/// that fails counts as no start at all. Once MaxRejectedAtOneEnd carves ending at the
/// same end marker have failed in a row, further ones ending there fail undecoded.
///
/// Damage does not cost the pictures it runs over. A carve is dropped when a header
/// segment does not begin with FF (or is a second start marker), when a marker pair
/// that cannot occur in entropy-coded data (FF 02..BF, FF D8) breaks the scan, when it
/// grows past MaxPictureSize, or when the volume ends inside it; the search then goes on
/// at the byte after the dropped carve's start, so a newer picture that overwrote the tail
/// of an older one is found even though the older one's carve walked over its start. A
/// carve that completes goes on after its FF D9, so a thumbnail inside it is not carved
/// again. The walk from a given byte is the same whichever carve makes it, so the path of
/// the last dropped carve is remembered and a later carve that meets it jumps to its end:
/// many starts over one endless scan or one long header chain cost one walk, not one per
/// start. (Only the last path is kept: starts that alternate between two interleaved
/// chains would still walk each again.)
///
/// Thread contract: runs on the run's worker thread; `abortRequested` may be set from
/// any thread and is seen within a few MiB (a slice of the search or scan, or one read's
/// worth of a header walk).
class TJpegCarver {
 public:
  /// A carve that grows past this many bytes is thrown away.
  static constexpr size_t MaxPictureSize = MaxPictureBytes;

  /// Receives each complete picture, FF D8 first, and its offset on the source. The bytes
  /// are valid during the call only. What it throws ends the carve and passes through Run.
  using TKeep = std::function<void(std::span<const uint8_t> picture, uint64_t sourceOffset)>;

  TJpegCarver(TScanWindow& window, const std::atomic<bool>& abortRequested, TKeep keep);

  /// Carves until an abort is requested or the volume ends, moving the window's
  /// BytesSearched on as the search passes each stretch.
  void Run();

  /// True when the last carve reached its FF D9.
  bool PictureComplete = false;

  /// Candidates handed to the decoder check so far.
  uint64_t DecodeChecks = 0;

  /// Carves turned down in a row that end at the same end marker before the next one is
  /// turned down undecoded: a start nested in a picture's header segments walks on into
  /// that picture, so thousands of them would each decode its scan again.
  static constexpr int MaxRejectedAtOneEnd = 4;

  /// While Keep runs: where the picture's pieces lie on the source, when it was put back
  /// together from two (FragmentJoiner); empty for a picture that lies in one piece.
  std::vector<TByteRun> Pieces;

  /// Joins pictures stored in two pieces (see FragmentJoiner.h).
  TFragmentJoiner Joiner;

  /// While Keep runs: how many leading bytes of the picture are written rather than the
  /// source's own, 2 when the start marker had to be put in place of other bytes, else 0.
  uint32_t WrittenBytes = 0;

  /// Index of the first candidate start in `bytes` at or below `lastCandidate` whose
  /// identifier matches or that IsOtherStart; -1 when none. `bytes` must hold
  /// lastCandidate + 35 bytes.
  static int64_t FindFirstStart(std::span<const uint8_t> bytes, size_t lastCandidate);

  /// Every start FindFirstStart would find among the first `positions` positions of
  /// `bytes`, in order (the scan window's start judge).
  static void FindStarts(std::span<const uint8_t> bytes, size_t positions, std::vector<uint32_t>& starts);

  /// True when the 29 bytes at `identifier` begin with one of the three identifiers.
  static bool IsIdentifier(const uint8_t* identifier);

  /// Index of the first FF below `count` whose next byte ends entropy-coded data (the end
  /// marker, or a pair that cannot occur there), or `count`. `bytes` must hold count + 1.
  static size_t FindScanStop(const uint8_t* bytes, size_t count);

  /// The header walk from a header at `at` over the next 128 bytes (`at` must hold 130)
  /// while it passes only 2-byte and 4-byte segments: bit k of `passed[k / 64]` for each
  /// header at byte k it passes; returns the byte it goes on from (128 or 130 past the
  /// block, or a header of another kind, which it does not pass). `anyProcessor`: the way
  /// every processor has, rather than the fastest this one has.
  static int64_t WalkSmallestSegments(const uint8_t* at, uint64_t (&passed)[2], bool anyProcessor);

  /// True when the 4 bytes at `start` are FF D8 and a marker of the first segments only
  /// the decoder check admits: FF EE, FF E0, FF DB, FF C4, FF C0..C2. (A JFIF APP0 is an
  /// identifier start first.)
  static bool IsOtherStart(const uint8_t* start);

 private:
  enum class TCarveEnd {
    Complete,
    Broken,     ///< a header or a marker pair that cannot be this picture's
    DataEnded,  ///< the volume ends inside the carve
    Oversize,
    Aborted,
    EnterScan,  ///< the header walk hands over to the scan
  };

  /// One bit per volume offset over a stretch longer than any carve: the header positions
  /// of a carve's walk.
  class TPathMarks {
   public:
    static constexpr int64_t Reach = int64_t{1} << 24;
    TPathMarks() = default;
    ~TPathMarks();
    TPathMarks(const TPathMarks&) = delete;
    TPathMarks& operator=(const TPathMarks&) = delete;
    /// Maps the bits, all clear, on first use; pages come from the kernel as they are
    /// first touched, so a run without long carves costs next to nothing.
    void Allocate() {
      if (Words == nullptr) Map();
    }
    void Set(int64_t at) {
      const uint64_t bit = static_cast<uint64_t>(at) & (Reach - 1);
      Words[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    /// Sets `bits` in the word of positions [at, at + 64); `at` a multiple of 64.
    void SetWord(int64_t at, uint64_t bits) {
      Words[(static_cast<uint64_t>(at) & (Reach - 1)) / 64] |= bits;
    }
    bool Test(int64_t at) const {
      const uint64_t bit = static_cast<uint64_t>(at) & (Reach - 1);
      return (Words[bit / 64] >> (bit % 64) & 1) != 0;
    }
    void Clear(int64_t from, int64_t to);
    /// Clears every word holding a position of [from, to), also the positions around the
    /// range that share its first and last words: for marks known to lie in the range only.
    void ClearWords(int64_t from, int64_t to);
    /// Sets from, from + 2, ... below `to`.
    void SetEveryOther(int64_t from, int64_t to);
    /// Adds the marks `other` has in [from, to).
    void Add(const TPathMarks& other, int64_t from, int64_t to);
    void Swap(TPathMarks& other) { std::swap(Words, other.Words); }

   private:
    void Map();
    template <typename TEach>
    void ForWords(int64_t from, int64_t to, TEach each);
    uint64_t* Words = nullptr;
  };

  /// Where the last dropped carve went: a header walk at any marked offset in [From, To),
  /// or a scan at any offset in [ScanFrom, To], ends the same way at `To`.
  struct TPathMemo {
    bool Valid = false;
    int64_t From = 0;
    int64_t To = 0;
    int64_t ScanFrom = -1;  ///< -1: it ended in the header walk
    int64_t MarksTo = 0;    ///< one past the last mark in the memo
    TCarveEnd End = TCarveEnd::Broken;
  };

  /// A carve's way through the bytes, as it goes.
  struct TWalk {
    int64_t Start = 0;
    int64_t At = 0;           ///< next header, or next pair of the scan
    bool Scanning = false;
    int64_t ScanFrom = -1;    ///< where this carve's scan (with a path it joined) begins
    /// Where it set header marks: before it met the remembered path, and after its end.
    struct TMarked {
      int64_t From = 0;
      int64_t To = 0;
    } Marked[2];
    bool Joined = false;      ///< it met the remembered path
  };

  bool SearchStep();
  TCarveEnd Carve(TWalk& walk);
  TCarveEnd WalkHeaders(TWalk& walk);
  TCarveEnd ScanEntropyCoded(TWalk& walk);
  /// The walk has reached the remembered path: jump to its end. Returns true with `end`
  /// when that ends the carve too.
  bool JoinMemo(TWalk& walk, TCarveEnd& end);
  void Remember(const TWalk& walk, TCarveEnd end);
  void KeepPicture(const TWalk& walk);
  /// A carve that broke in its scan (or completed with its restart markers out of order)
  /// may be a picture stored in two pieces: keeps the joined picture when the joiner finds
  /// its second piece. True when it did.
  bool KeepJoined(const TWalk& walk);
  /// True when the carve's header segments define a restart interval and its markers are
  /// not in order: it ran over bytes that are not its own.
  bool RestartsOutOfOrder(const TWalk& walk);
  /// Whether the complete carve of an other start is a picture to keep.
  bool OtherStartHolds(const TWalk& walk);
  /// Clears the walk's own marks: as many words as it set marks over, not the whole path.
  void ClearMarks(const TWalk& walk);
  bool Aborted() const { return AbortRequested.load(std::memory_order_relaxed); }

  TScanWindow& Window;
  const std::atomic<bool>& AbortRequested;
  TKeep Keep;
  TPathMarks Marks;     // the carve in progress
  TPathMarks Memo;      // the remembered path
  TPathMemo Last;
  std::vector<uint8_t> Patched;  // a picture whose two start bytes had to be put right
  std::vector<uint8_t> JoinedBytes;  // a picture put back together from two pieces
  int64_t LastFailedJoin = -1;       // the break the last join that found nothing started from
  bool FoundByIdentifier = true;  // how the search found the carve in progress
  // The end of the last judged carve that was turned down, and how many in a row ended
  // there: starts nested in one picture's header segments all reach its end marker.
  int64_t RejectedEnd = -1;
  int RejectedAtEnd = 0;
};

/// Bytes from a candidate start to its identifier: start marker, APPn marker, length.
inline constexpr int64_t IdentifierOffset = 6;
/// Bytes compared at the identifier offset: the longest identifier, XMP's.
inline constexpr int64_t IdentifierWindow = 29;

}  // namespace fennolux
