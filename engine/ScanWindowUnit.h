// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/BlockReader.h"

namespace fennolux {

/// How many bytes the scan window's read-ahead thread asks the source for at a time. A fast
/// source is read in the largest pieces (few calls, fresh bytes in the processor's cache);
/// a slow one (an old card, a damaged card behind a USB 2 reader) in pieces it gives in at
/// most `TargetSeconds`, so the bytes scanned, and with them the progress bar and the time
/// left, move several times a second. Starts small, so that a slow source shows its first
/// bytes early, and doubles while reads are quick.
/// Thread contract: one thread (the read-ahead thread) at a time.
class TReadPacer {
 public:
  /// Smallest piece: a source slower than this many bytes per `TargetSeconds` moves once per
  /// piece; smaller reads would cost calls without showing much more.
  static constexpr int64_t MinPieceBytes = 64 * 1024;
  /// Longest a piece should take.
  static constexpr double TargetSeconds = 0.25;

  /// `largestBytes`: the read size on a fast source, at least 1; when it is below
  /// MinPieceBytes every piece has that size.
  explicit TReadPacer(int64_t largestBytes);

  /// Bytes to ask for next: a power of two times MinPieceBytes, or `largestBytes`.
  int64_t PieceBytes() const { return Piece; }
  /// True while the source gives less than `largestBytes` in `TargetSeconds`: then the
  /// caller should take each piece as it arrives rather than wait for a whole large read.
  bool SourceIsSlow() const { return Slow; }
  /// A read of `bytes` took `seconds`. A piece that would take longer than the target drops
  /// at once to what the source gives in it (at most half the piece, at least
  /// MinPieceBytes); one that would take at most half the target when doubled doubles. A
  /// read shorter than an eighth of the target counts as fast.
  void Took(int64_t bytes, double seconds);

 private:
  int64_t Largest;
  int64_t Piece;
  bool Slow = false;
};

/// What the read-ahead thread times its reads with; tests give a clock of their own.
using TReadClock = std::function<std::chrono::steady_clock::time_point()>;

/// The carver's view of the volume: any stretch of bytes at a moving position as one piece
/// of memory, while the volume itself is read strictly front to back in blocks of
/// `BlockSize` bytes (in reads of at most MaxReadBytes, smaller on a slow source: TReadPacer).
///
/// The bytes live in a ring of RingPieceBytes pieces: byte `i` of the volume in slot `i`
/// modulo the ring's size, so neighbouring bytes lie side by side except where a piece ends
/// (a request across that point is copied; a read across it is made in two). A slot gets its
/// memory when its piece is about to be read: the memory given back most recently. Memory
/// comes back when the carver has passed its piece, and, on an image file, as soon as the
/// piece's judge (below) has found no picture start in it: the search passes such a piece by
/// the judge's word (PassStartless), and a carve that runs into it has it read again. So on
/// a fast source a few pieces go round in the processor's cache, as dd's one buffer does,
/// rather than the whole ring through main memory (writing to memory not in the cache costs
/// about as much as the read, and on a virtual machine at times twice that).
/// The memory comes in large pages, each touched once at most: page faults are dear, on a
/// virtual machine most of all. One read-ahead thread,
/// alive for the whole scan, fills the ring as far ahead as it may. On a source that takes
/// reads from two threads (a file, a disk) the caller reads too: copying out of the page
/// cache costs more than the search, so when the caller comes close behind the read-ahead
/// thread it reads the next whole piece itself rather than wait, and whoever read a piece
/// also searches it for picture starts (JudgeStartsWith) while its bytes are in that
/// processor's cache. Such pieces may be read out of order; they are handed out in order.
/// The ring keeps every byte from the offset the caller last passed to `KeepFrom` on, so
/// the caller can move `Position` back (up to `History` bytes) and read bytes again: a
/// dropped carve hands its bytes back to the search that way. Progress is counted in read
/// order, once per block, when the caller first reaches into it. Bytes past the last byte
/// the volume gave are never served as data: a request that reaches them comes back short.
/// On a slow source each piece of a read is served as soon as it is in, so `BytesScanned`
/// moves with every piece rather than with every whole read.
///
/// Thread contract: one thread (the run's) calls everything; `BytesScanned` may be read from
/// any thread; the read-ahead thread is internal.
class TScanWindow {
 public:
  /// Longest single request the carver makes: a segment's marker, length field and 65,533
  /// body bytes.
  static constexpr int64_t MaxPeek = 65'537;
  /// Smallest block the window works with.
  static constexpr int64_t MinBlockSize = 64;
  /// How far behind the furthest byte it asked for a caller may still come back: a carve of
  /// 15 MiB, one segment over the end, and the request after it.
  static constexpr int64_t History = 15'728'640 + 2 * MaxPeek + 64;
  /// Largest single read. A larger block is read in pieces of this size: that keeps the
  /// ring (which the kernel zeroes and the run's memory counts) small and the bytes fresh
  /// in the processor's cache, while progress still counts whole blocks.
  static constexpr int64_t MaxReadBytes = 8 * 1024 * 1024;
  /// The ring's unit: each slot of this many bytes gets its memory as it is filled, and no
  /// read or served stretch runs over the end of one without a copy. Small enough that the
  /// pieces the read-ahead thread fills and the carver reads stay in the processor's cache.
  static constexpr int64_t RingPieceBytes = 1024 * 1024;

  /// `onBlockRead` runs on the calling thread once per block read, when the caller first
  /// reaches into it (and once for the read that found the end), after `Progress` has grown
  /// by `percentPerBlock`. `clock` (empty: the steady clock) times the reads for the pacer.
  TScanWindow(TBlockReader& reader, int64_t blockSize, long double percentPerBlock,
              std::function<void()> onBlockRead, TReadClock clock = {});
  /// Finds the picture starts among the first `positions` positions of `bytes` (which holds
  /// them and the `reach` - 1 bytes a start's test reads after the last) and appends their
  /// indexes to `starts` in order. Must be safe on any thread.
  using TStartJudge = void (*)(std::span<const uint8_t> bytes, size_t positions, std::vector<uint32_t>& starts);
  /// From now on each whole ring piece is searched for starts by the thread that read it,
  /// right after reading it, while its bytes are in that processor's cache; JudgedStart gives
  /// the answers. Pieces read before this was called are not judged. Call it once, from the
  /// thread that calls everything else.
  void JudgeStartsWith(TStartJudge judge, int64_t reach) {
    JudgedReach = reach;
    Judge.store(judge);
  }
  /// What JudgedStart says of positions whose piece was not judged.
  static constexpr int64_t NotJudged = -2;
  /// The first start the judge found among the positions Position to Position + `last` of
  /// the piece holding Position, as an offset from Position; -1 when it found none there;
  /// NotJudged when the piece was not judged or the positions run past those it covered (the
  /// last `reach` - 1 of each piece, whose test needs the next piece's bytes). Only for bytes
  /// a request has been given and that are still kept.
  int64_t JudgedStart(int64_t last);
  /// When the judge found no start in the piece holding Position, moves Position on to the
  /// first position of the piece it did not judge, without touching the piece's bytes (on
  /// an image file they may have been given back, to be read again only if asked for), and
  /// returns true. Waits for the piece like a request; false, with Position unchanged, when
  /// the piece holds a start, was not judged, or Position is past its judged positions.
  bool PassStartless() { return Position - Position % RingPieceBytes != NotStartless && PassStartlessPiece(); }

  /// Called on the carver's thread when it has waited a quarter of a second for the source
  /// and waits on: work that should not wait for a slow read (naming saved pictures) is
  /// done then. May throw; the wait is then given up.
  std::function<void()> OnLongWait;
  /// Stops the read-ahead thread; waits for a read it is in.
  ~TScanWindow();
  TScanWindow(const TScanWindow&) = delete;
  TScanWindow& operator=(const TScanWindow&) = delete;

  /// Allocates the ring, starts the read-ahead thread and waits for the first block.
  /// Throws what the read throws.
  void Open();

  /// The volume's bytes from `Position`: at least `minBytes` (1 to MaxPeek), and on to the
  /// end of the read holding `Position` (or to the end of its ring piece, if that comes first) when
  /// that is further; on a slow source only as far as that read has come in. Shorter, even
  /// empty, only where the volume ends. Valid until the next request (a stretch across the
  /// ring's end is a copy) and while `KeepFrom` keeps them.
  /// Throws what a read throws, when the caller needs the bytes it failed on, and
  /// std::system_error (EIO) when a piece given back must be read again and cannot be.
  std::span<const uint8_t> FromPosition(int64_t minBytes);

  /// Address of `count` (1 to MaxPeek) bytes from `Position`, valid as FromPosition's; null
  /// when the volume ends first.
  const uint8_t* Peek(int64_t count);

  /// Bytes [from, to) of the volume, all of which an earlier request has been given and
  /// `KeepFrom` still keeps; `to - from` may be as long as `History`. Valid until the next
  /// call of Range. Throws std::system_error, as FromPosition does, when a piece given back
  /// must be read again and the volume no longer gives it.
  std::span<const uint8_t> Range(int64_t from, int64_t to);

  /// True when the volume holds `count` (1 to MaxPeek) bytes from `Position`: what Peek
  /// would say, without copying a request across the ring's wrap.
  bool Holds(int64_t count);

  /// The caller will not ask for bytes before `offset` again, so the ring may reuse them.
  /// An offset below an earlier one changes nothing; one past `Position` makes the next
  /// request fail.
  void KeepFrom(int64_t offset);

  /// Bytes the ring holds: enough for the history, one request, two reads and a margin.
  int64_t RingBytes() const { return static_cast<int64_t>(Ring.Size()); }

  /// True once the volume is known to end at or before `Position`.
  bool AtEnd() const;

  int64_t Position = 0;        ///< the caller's offset on the volume
  int64_t BlockSize = 0;
  long double Progress = 0;    ///< percent of the volume read so far
  long double PercentPerBlock = 0;
  int64_t ReadCount = 0;       ///< blocks counted so far, the one that found the end included
  int64_t ReadBytes = 0;       ///< bytes per read: the block, or MaxReadBytes if that is less;
                               ///< a slow source's read comes in smaller pieces
  /// Bytes the caller has reached, for rates and smooth progress; grows with every request,
  /// not only per block.
  std::atomic<uint64_t> BytesScanned{0};
  /// Counts the bytes before `position` as reached: a picture handed over whole has been
  /// judged up to its end, even where the carver stepped over it without a request.
  void NoteReached(int64_t position) {
    const auto reached = static_cast<uint64_t>(position);
    if (reached > BytesScanned.load(std::memory_order_relaxed)) BytesScanned.store(reached, std::memory_order_relaxed);
  }
  /// How far the search has got: every byte before it has been judged as a possible picture
  /// start (carved, or ruled out). Only the caller moves it (NoteSearched), never a read
  /// ahead or a carve looking past its start, so it is the figure of how much of the volume a
  /// run that ended early has really been through; it stands still while one carve goes on
  /// (at most a picture's size). Readable from any thread.
  std::atomic<uint64_t> BytesSearched{0};
  /// Everything before `position` has been judged; a position below an earlier one changes nothing.
  void NoteSearched(int64_t position) {
    const auto searched = static_cast<uint64_t>(position);
    if (searched > BytesSearched.load(std::memory_order_relaxed)) BytesSearched.store(searched, std::memory_order_relaxed);
  }

 private:
  /// Block memory straight from the kernel, in large pages where it can have them, handed
  /// to the ring's slots a piece at a time: to a piece when it is about to be read, back
  /// when the caller has passed it or its bytes are not needed (Drop). The piece given back
  /// last is handed out next, so a few pieces go round in the processor's cache.
  /// Thread contract: Allocate before the read-ahead thread starts; the rest from either
  /// thread. At for bytes of a piece that holds its memory (Holds), published (Loaded) and
  /// still kept.
  class TRingMemory {
   public:
    TRingMemory() = default;
    ~TRingMemory();
    TRingMemory(const TRingMemory&) = delete;
    TRingMemory& operator=(const TRingMemory&) = delete;
    /// `capacity`: a whole number of pieces.
    void Allocate(size_t capacity);
    uint8_t* At(int64_t offset) const {
      const auto at = static_cast<uint64_t>(offset);
      return Slots[at / PieceBytes % Slots.size()] + at % PieceBytes;
    }
    /// True when [from, from + count) does not run over the end of a piece.
    bool InOnePiece(int64_t from, int64_t count) const {
      return static_cast<uint64_t>(from) % PieceBytes + static_cast<uint64_t>(count) <= PieceBytes;
    }
    /// Offset one past the piece holding `offset`.
    static int64_t PieceEnd(int64_t offset) { return offset - offset % RingPieceBytes + RingPieceBytes; }
    size_t Size() const { return Capacity; }
    /// The slot holding `offset`.
    size_t SlotOf(int64_t offset) const { return static_cast<size_t>(static_cast<uint64_t>(offset) / PieceBytes % Slots.size()); }
    size_t SlotCount() const { return Slots.size(); }
    /// True when the piece holding `offset` has its memory.
    bool Holds(int64_t offset) const {
      return SlotPiece[SlotOf(offset)].load(std::memory_order_acquire) == offset - offset % RingPieceBytes;
    }
    /// Gives memory to the piece at `offset`, whose slot the piece before it no longer
    /// needs; nothing when it has memory already.
    void Give(int64_t offset);
    /// Takes back the memory of the piece at `offset`: its bytes will not be served.
    void Drop(int64_t offset);
    /// Takes back the memory of every piece wholly before `keptFrom`.
    void LetGo(int64_t keptFrom);

   private:
    static constexpr uint64_t PieceBytes = RingPieceBytes;
    uint8_t* Base = nullptr;
    size_t Capacity = 0;
    size_t Mapped = 0;
    std::mutex Guard;
    std::vector<uint8_t*> Slots;                  // each slot's memory, or null
    std::vector<std::atomic<int64_t>> SlotPiece;  // the piece that memory is for, or -1
    std::vector<uint8_t*> Free;                   // pieces not in use, the one given back last at the back
  };

  /// Copies [from, from + count) into `into`, across the ring's end.
  void CopyOut(int64_t from, int64_t count, uint8_t* into);
  /// Bytes kept of the edges of the dropped piece holding `from`, when they hold all of
  /// [from, from + count); null otherwise.
  const uint8_t* KeptEdge(int64_t from, int64_t count) const;
  /// Reads the dropped piece holding `offset` again and returns `offset`'s address in it.
  /// Throws std::system_error when the volume fails to give it.
  const uint8_t* Restore(int64_t offset);
  /// Gives back the memory of the piece at `offset`, just read and judged, when its judge
  /// found no start there and the volume can give its bytes again.
  void DropIfStartless(int64_t offset);
  bool PassStartlessPiece();
  /// Moves BytesScanned on to `reached`, and wakes the read-ahead thread if it waits for that.
  void NoteScanned(int64_t reached);
  /// The request bookkeeping of FromPosition: waits for the bytes, counts progress and
  /// wakes the read-ahead thread; returns the end of the bytes that may be served.
  int64_t Reach(int64_t needed, int64_t wanted);

  void ReadAheadLoop();
  void ReadAhead();
  /// Makes [at, at + got) the bytes read, in order; false when the volume ends there.
  bool Publish(int64_t at, int64_t length, size_t got);
  /// Hands out, in order, the whole pieces read straight from the volume that are done;
  /// pieces that failed only on the read-ahead thread. False once the volume has ended.
  /// Under AcceptLock.
  bool AcceptInOrder(bool onReadAheadThread);
  /// Takes the whole piece at `offset`, the next unclaimed one, for the calling thread. Under Lock.
  void Claim(int64_t offset);
  /// Reads the claimed whole piece at `offset` straight from the volume and judges it.
  void ReadClaimed(int64_t offset);
  /// Caller: claims and reads the next piece when it starts less than `within` bytes past
  /// Position.
  bool ClaimNext(int64_t within);
  /// Runs the start judge, if there is one, on the whole ring piece at `offset`.
  void JudgePiece(int64_t offset);
  /// Waits until the bytes before `wanted` are in the ring or the volume has ended before
  /// it; on a slow source only until those before `needed` are. `Position` must still be kept.
  void WaitFor(int64_t needed, int64_t wanted);
  void WaitFor(int64_t end) { WaitFor(end, end); }
  void CountReached(int64_t end);
  /// Tells the read-ahead thread the exact kept offset, and wakes it if that frees its room.
  void PublishKept();
  /// The longer of a read and a ring piece: the read-ahead thread is sure to get this far
  /// short of the ring's size past the kept offset.
  int64_t ReadUnit() const { return std::max(ReadBytes, RingPieceBytes); }

  TBlockReader& Reader;
  std::function<void()> OnBlockRead;
  TReadClock Clock;
  TRingMemory Ring;
  std::vector<uint8_t> Scratch;    // a request across the ring's end
  std::vector<uint8_t> RangeCopy;  // a kept range across the ring's end
  std::thread ReadAheadThread;

  // Shared with the read-ahead thread. The atomics let the common case go without the lock;
  // the lock and the condition variables are for sleeping only.
  std::mutex Lock;
  std::condition_variable DataArrived;
  std::condition_variable SpaceFreed;
  std::atomic<int64_t> Loaded{0};        // bytes [0, Loaded) have been read
  std::atomic<bool> Ended{false};        // the volume ends at Loaded
  std::atomic<int64_t> Kept{0};          // the ring may reuse bytes before this offset
  int64_t KeptHere = 0;                  // the caller's own, exact value of it; Kept lags
  std::atomic<int64_t> ConsumerWants{-1};  // the caller sleeps until Loaded reaches this
  std::atomic<int64_t> ConsumerNeeds{-1};  // or this, while the source is slow
  std::atomic<bool> SlowSource{false};     // the pacer's word, for the caller's waits
  std::atomic<int64_t> ReaderWants{-1};    // the read-ahead thread sleeps until Kept reaches this
  std::atomic<int64_t> ReaderAwaitsScan{-1};  // or until BytesScanned reaches this
  std::atomic<bool> Failed{false};
  // Whole pieces of a fast source are claimed in order by the read-ahead thread, or by the
  // caller when it comes within HelpWithinBytes of NextClaim, read by whoever claimed them,
  // and handed out in order (AcceptInOrder) by either. AcceptLock guards the reader, which
  // both threads then use; it is taken before Lock, never after.
  static constexpr int PieceNone = 0, PieceReading = 1, PieceRead = 2, PieceFailed = 3;
  static constexpr int64_t HelpWithinBytes = 4 * 1024 * 1024;
  static constexpr int64_t PreparedPieces = 3;
  std::mutex AcceptLock;
  std::atomic<int64_t> NextClaim{0};   // the first byte nobody has claimed
  std::atomic<int64_t> Claimable{0};   // the caller may claim pieces before this: their slots are free
  std::vector<std::atomic<int>> SlotState;
  std::atomic<bool> ReaderAwaitsPiece{false};
  std::condition_variable PieceDone;
  // Each ring slot's judged starts and the piece they belong to (-1: none), written by the
  // thread that read the piece before it is published (or taken back by the read-ahead thread).
  std::atomic<TStartJudge> Judge{nullptr};
  int64_t JudgedReach = 0;
  std::vector<std::vector<uint32_t>> SlotStarts;
  std::vector<int64_t> SlotJudged;
  // The first and last EdgeBytes of each slot's dropped piece (and which piece that is):
  // enough for the search to test the positions across a piece's end without its bytes.
  static constexpr int64_t EdgeBytes = 128;
  std::vector<std::array<uint8_t, 2 * EdgeBytes>> SlotEdges;
  std::vector<int64_t> SlotEdgesOf;
  // Where the last request was served from in one piece, whole and in memory: [From, To)
  // of one read and one ring piece, From's byte at Bytes (the caller's own).
  struct TServed {
    int64_t From = 0;
    int64_t To = 0;
    const uint8_t* Bytes = nullptr;
  } Served;
  int64_t NotStartless = -1;  // a piece in that PassStartless found to hold starts (the caller's own)
  int64_t CursorPiece = -1;  // where JudgedStart found its last answer (the caller's own)
  size_t CursorSlot = 0;
  size_t CursorIndex = 0;
  std::exception_ptr Failure;  // written before Failed is set, read after
  bool Stopping = false;       // under Lock

  int64_t Counted = 0;  // reads already counted as reached
};

}  // namespace fennolux
