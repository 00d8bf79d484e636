// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ScanWindowUnit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/OsError.h"
#include "engine/PageMemory.h"

namespace fennolux {
namespace {

// Room the read-ahead thread waits for once the ring is full, so that with small blocks it
// wakes once per few MiB rather than once per block.
constexpr int64_t RefillBytes = 4 * 1024 * 1024;
// A caller that has to wait asks for this much more than it needs, for the same reason.
constexpr int64_t WaitAheadBytes = 1024 * 1024;
constexpr size_t RingGranule = 2 * 1024 * 1024;  // a large page
static_assert(RingGranule % TScanWindow::RingPieceBytes == 0);
// How far the kept offset moves before the read-ahead thread is told.
constexpr int64_t KeptStep = 256 * 1024;
// How far the read-ahead thread reads past the caller's furthest request before it waits for
// the caller to come within half of it. A read-ahead thread that filled the whole ring would
// send every piece through main memory on its way to the carver; one kept within 4 MiB ran
// in step with it, so that on an idle machine reading and searching hardly overlapped
// (0.77 s against 0.49 s at 16 MiB for 4 GiB of photographs in the page cache).
constexpr int64_t LookAheadBytes = 16 * 1024 * 1024;

}  // namespace

TReadPacer::TReadPacer(int64_t largestBytes)
    : Largest(std::max<int64_t>(largestBytes, 1)), Piece(std::min(Largest, MinPieceBytes)) {}

void TReadPacer::Took(int64_t bytes, double seconds) {
  if (bytes <= 0 || Largest <= MinPieceBytes) return;
  // Times compared as products with byte counts: a read too quick for the clock to see is
  // simply fast, and a short last piece of a read still tells the source's rate.
  const double inTarget = TargetSeconds * static_cast<double>(bytes);
  // A short read is no measure of the source: a page fault or the thread waiting its turn
  // weighs more than the bytes. A slow source's pieces all take longer than this.
  const bool telling = seconds >= TargetSeconds / 8;
  Slow = telling && seconds * static_cast<double>(Largest) > inTarget;
  if (telling && seconds * static_cast<double>(Piece) > inTarget) {
    // Down at once to what the source gives in the target time: one more slow piece is
    // one more late move of the bar.
    int64_t next = MinPieceBytes;
    while (next <= Piece / 4 && seconds * static_cast<double>(2 * next) <= inTarget) next *= 2;
    Piece = next;
  } else if (4 * seconds * static_cast<double>(Piece) <= inTarget) {
    // Up one step at a time: a read served from the drive's cache says little of the next.
    Piece = std::min(2 * Piece, Largest);
  }
}

TScanWindow::TRingMemory::~TRingMemory() {
  FreePages(Base, Mapped);
}

void TScanWindow::TRingMemory::Allocate(size_t capacity) {
  const size_t mapped = (capacity + RingGranule - 1) / RingGranule * RingGranule;
  void* memory = AllocatePages(mapped);
  if (memory == nullptr) ThrowLastOsError("mmap");
  FreePages(Base, Mapped);
  Base = static_cast<uint8_t*>(memory);
  Capacity = capacity;
  Mapped = mapped;
  const size_t pieces = capacity / PieceBytes;
  Slots.assign(pieces, nullptr);
  SlotPiece = std::vector<std::atomic<int64_t>>(pieces);
  for (auto& piece : SlotPiece) piece.store(-1);
  // The first piece of memory is handed out first; the rest is never touched unless the
  // read-ahead thread gets that far ahead of the carver.
  Free.clear();
  for (size_t piece = pieces; piece > 0; --piece) Free.push_back(Base + (piece - 1) * PieceBytes);
}

void TScanWindow::TRingMemory::Give(int64_t offset) {
  std::lock_guard<std::mutex> guard(Guard);
  const size_t slot = SlotOf(offset);
  const int64_t piece = offset - offset % RingPieceBytes;
  if (SlotPiece[slot].load() == piece) return;
  // Memory the slot's earlier piece still has, which nobody let go yet, is the coldest.
  if (Slots[slot] != nullptr) Free.insert(Free.begin(), Slots[slot]);
  if (Free.empty()) throw std::logic_error("scan window ring has no memory to give");
  Slots[slot] = Free.back();
  Free.pop_back();
  SlotPiece[slot].store(piece);
}

void TScanWindow::TRingMemory::Drop(int64_t offset) {
  std::lock_guard<std::mutex> guard(Guard);
  const size_t slot = SlotOf(offset);
  if (SlotPiece[slot].load() != offset - offset % RingPieceBytes) return;
  Free.push_back(Slots[slot]);
  Slots[slot] = nullptr;
  SlotPiece[slot].store(-1);
}

void TScanWindow::TRingMemory::LetGo(int64_t keptFrom) {
  std::lock_guard<std::mutex> guard(Guard);
  // In order, so the piece the carver left last ends up at the back, the next to be used.
  std::pair<int64_t, size_t> passed[64];
  size_t count = 0;
  for (size_t slot = 0; slot < Slots.size(); ++slot) {
    const int64_t piece = SlotPiece[slot].load();
    if (piece < 0 || piece + RingPieceBytes > keptFrom) continue;
    if (count == std::size(passed)) break;
    passed[count++] = {piece, slot};
  }
  std::sort(passed, passed + count);
  for (size_t i = 0; i < count; ++i) {
    const size_t slot = passed[i].second;
    Free.push_back(Slots[slot]);
    Slots[slot] = nullptr;
    SlotPiece[slot].store(-1);
  }
}

void TScanWindow::CopyOut(int64_t from, int64_t count, uint8_t* into) {
  while (count > 0) {
    const int64_t piece = std::min(count, TRingMemory::PieceEnd(from) - from);
    const uint8_t* bytes = Ring.Holds(from) ? Ring.At(from) : KeptEdge(from, piece);
    if (bytes == nullptr) bytes = Restore(from);
    std::memcpy(into, bytes, static_cast<size_t>(piece));
    into += piece;
    from += piece;
    count -= piece;
  }
}

const uint8_t* TScanWindow::KeptEdge(int64_t from, int64_t count) const {
  const size_t slot = Ring.SlotOf(from);
  const int64_t inPiece = from % RingPieceBytes;
  if (SlotEdgesOf[slot] != from - inPiece) return nullptr;
  if (inPiece + count <= EdgeBytes) return SlotEdges[slot].data() + inPiece;
  if (inPiece >= RingPieceBytes - EdgeBytes) return SlotEdges[slot].data() + EdgeBytes + (inPiece - (RingPieceBytes - EdgeBytes));
  return nullptr;
}

const uint8_t* TScanWindow::Restore(int64_t offset) {
  const int64_t piece = offset - offset % RingPieceBytes;
  Ring.Give(piece);
  if (!Reader.ReadDirect(static_cast<uint64_t>(piece), std::span<uint8_t>(Ring.At(piece), RingPieceBytes))) {
    // Whatever the failed read left there is not the volume's: never served.
    Ring.Drop(piece);
    throw std::system_error(std::make_error_code(std::errc::io_error), "read again");
  }
  return Ring.At(offset);
}

TScanWindow::TScanWindow(TBlockReader& reader, int64_t blockSize, long double percentPerBlock,
                         std::function<void()> onBlockRead, TReadClock clock)
    : BlockSize(blockSize), PercentPerBlock(percentPerBlock), ReadBytes(std::min(blockSize, MaxReadBytes)),
      Reader(reader), OnBlockRead(std::move(onBlockRead)),
      Clock(clock ? std::move(clock) : TReadClock([] { return std::chrono::steady_clock::now(); })) {
  if (blockSize < MinBlockSize) throw std::invalid_argument("block size below 64 bytes");
}

TScanWindow::~TScanWindow() {
  if (!ReadAheadThread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
  }
  SpaceFreed.notify_all();
  PieceDone.notify_all();
  ReadAheadThread.join();
}

void TScanWindow::Open() {
  // Room for the history, the request that reaches furthest, the read it ends in, the
  // read ahead of it and the refill margin. Only the pieces in use at once are ever touched
  // (zeroed by the kernel and counted in the run's memory): a few, unless a carve keeps
  // its start while it walks on.
  const int64_t wanted = History + MaxPeek + 2 * ReadUnit() + RefillBytes;
  const auto granule = static_cast<int64_t>(RingGranule);
  Ring.Allocate(static_cast<size_t>((wanted + granule - 1) / granule * granule));
  Scratch.resize(static_cast<size_t>(2 * MaxPeek));
  SlotStarts.assign(Ring.SlotCount(), {});
  SlotJudged.assign(Ring.SlotCount(), -1);
  SlotEdges.assign(Ring.SlotCount(), {});
  SlotEdgesOf.assign(Ring.SlotCount(), -1);
  SlotState = std::vector<std::atomic<int>>(Ring.SlotCount());
  Position = 0;
  ReadAheadThread = std::thread([this] { ReadAheadLoop(); });
  WaitFor(1, std::min(ReadBytes, RingPieceBytes));
  CountReached(1);
}

void TScanWindow::ReadAheadLoop() {
  try {
    ReadAhead();
  } catch (...) {
    Failure = std::current_exception();
    Failed.store(true);
    { std::lock_guard<std::mutex> guard(Lock); }
    DataArrived.notify_one();
  }
}

bool TScanWindow::Publish(int64_t at, int64_t length, size_t got) {
  const bool ended = static_cast<int64_t>(got) < length;
  const int64_t loaded = at + static_cast<int64_t>(got);
  Loaded.store(loaded);
  if (ended) Ended.store(true);
  // A caller waiting on a slow source wakes for every piece that has what it needs.
  const int64_t wants = ConsumerWants.load();
  if (wants >= 0 && (ended || loaded >= wants || (SlowSource.load() && loaded >= ConsumerNeeds.load()))) {
    { std::lock_guard<std::mutex> guard(Lock); }
    DataArrived.notify_one();
  }
  return !ended;
}

bool TScanWindow::AcceptInOrder(bool onReadAheadThread) {
  for (;;) {
    const int64_t front = Loaded.load();
    if (front >= NextClaim.load() || front % RingPieceBytes != 0) return true;
    std::atomic<int>& state = SlotState[Ring.SlotOf(front)];
    const int read = state.load();
    if (read == PieceReading || read == PieceNone) return true;
    if (read == PieceRead && Reader.DirectBytes(0, RingPieceBytes) == RingPieceBytes) {
      Reader.TakeDirect(RingPieceBytes);
      state.store(PieceNone);
      Publish(front, RingPieceBytes, RingPieceBytes);
      continue;
    }
    // A piece that failed, or that a rescue before it already holds, goes through the reader
    // like any other, on the read-ahead thread: a rescue may take minutes.
    if (!onReadAheadThread) return true;
    Ring.Give(front);
    const std::span<uint8_t> bytes(Ring.At(front), RingPieceBytes);
    const size_t got = Reader.ReadNext(bytes);
    if (got == RingPieceBytes) {
      JudgePiece(front);
    } else {
      SlotJudged[Ring.SlotOf(front)] = -1;
    }
    state.store(PieceNone);
    if (!Publish(front, RingPieceBytes, got)) return false;
  }
}

void TScanWindow::Claim(int64_t offset) {
  Ring.Give(offset);
  SlotState[Ring.SlotOf(offset)].store(PieceReading);
  NextClaim.store(offset + RingPieceBytes);
}

void TScanWindow::ReadClaimed(int64_t offset) {
  std::atomic<int>& state = SlotState[Ring.SlotOf(offset)];
  const bool read = Reader.ReadDirect(static_cast<uint64_t>(offset), std::span<uint8_t>(Ring.At(offset), RingPieceBytes));
  if (read) {
    JudgePiece(offset);
    DropIfStartless(offset);
  }
  state.store(read ? PieceRead : PieceFailed);
}

void TScanWindow::ReadAhead() {
  const auto capacity = static_cast<int64_t>(Ring.Size());
  TReadPacer pacer(ReadBytes);
  int64_t claimableEnd = 0;  // the caller may claim pieces before this
  for (;;) {
    int64_t at = 0;
    int64_t length = 0;
    // Whole pieces of a fast source are read straight from it, by this thread or by the
    // caller when it comes close (ClaimNext), and handed out in order afterwards.
    bool direct = false;
    {
      std::lock_guard<std::mutex> accept(AcceptLock);
      if (!AcceptInOrder(true)) return;
      at = NextClaim.load();
      // A piece never runs past the end of its read, so a fast source's reads stay on the
      // grid FromPosition serves by, also after a slow stretch; nor past the end of its
      // piece of the ring.
      length = std::min({pacer.PieceBytes(), ReadBytes - at % ReadBytes, TRingMemory::PieceEnd(at) - at});
      direct = length == RingPieceBytes && !SlowSource.load() &&
               Reader.DirectBytes(static_cast<uint64_t>(at) - Reader.Offset(), RingPieceBytes) == RingPieceBytes;
    }
    // The ring piece takes the slot of the volume's bytes `capacity` earlier.
    const int64_t keptNeeded = TRingMemory::PieceEnd(at) - capacity;
    // Far enough ahead of the caller to wait for it; bytes a waiting caller asked for are read
    // whatever the distance: it may not have woken yet to move BytesScanned, on a busy
    // machine all the more.
    const auto farAhead = [&] {
      return at % RingPieceBytes == 0 && ConsumerWants.load() <= at &&
             at - static_cast<int64_t>(BytesScanned.load()) >= LookAheadBytes;
    };
    {
      std::unique_lock<std::mutex> guard(Lock);
      if (Stopping) return;
      // Pieces the caller is reading are handed out before this thread sleeps or reads in
      // order, so nothing waits on a piece nobody will hand out.
      if (Loaded.load() < at && (!direct || Kept.load() < keptNeeded || farAhead())) {
        ReaderAwaitsPiece.store(true);
        PieceDone.wait(guard, [&] {
          return Stopping || SlotState[Ring.SlotOf(Loaded.load())].load() != PieceReading;
        });
        ReaderAwaitsPiece.store(false);
        if (Stopping) return;
        continue;
      }
      if (Kept.load() < keptNeeded) {
        ReaderWants.store(keptNeeded + RefillBytes);
        // Once the caller waits for bytes, any room will do: it frees no more before it has them.
        SpaceFreed.wait(guard, [&] {
          return Stopping || Kept.load() >= keptNeeded + RefillBytes ||
                 (ConsumerWants.load() >= 0 && Kept.load() >= keptNeeded);
        });
        ReaderWants.store(-1);
        if (Stopping) return;
      }
      if (farAhead()) {
        const int64_t resume = at - LookAheadBytes / 2;
        ReaderAwaitsScan.store(resume);
        SpaceFreed.wait(guard, [&] {
          return Stopping || static_cast<int64_t>(BytesScanned.load()) >= resume || ConsumerWants.load() > at;
        });
        ReaderAwaitsScan.store(-1);
        if (Stopping) return;
      }
      // The caller may have claimed this piece meanwhile.
      if (NextClaim.load() != at) continue;
      if (direct) {
        Claim(at);
      } else {
        // Read in order from here on: the caller must not claim a piece this thread reads.
        Claimable.store(0);
      }
    }
    if (direct) {
      // The caller may claim the next pieces whose slots it has let go.
      Ring.LetGo(Kept.load());
      const int64_t claimableTo = at + (1 + PreparedPieces) * RingPieceBytes;
      claimableEnd = std::max(claimableEnd, at + RingPieceBytes);
      while (claimableEnd < claimableTo && Kept.load() >= claimableEnd + RingPieceBytes - capacity) {
        claimableEnd += RingPieceBytes;
      }
      Claimable.store(claimableEnd);
      const auto started = Clock();
      ReadClaimed(at);
      pacer.Took(RingPieceBytes, std::chrono::duration<double>(Clock() - started).count());
      SlowSource.store(pacer.SourceIsSlow());
      continue;
    }
    if (at % RingPieceBytes == 0) Ring.LetGo(std::min(Kept.load(), at));
    Ring.Give(at);
    size_t got = 0;
    {
      std::lock_guard<std::mutex> accept(AcceptLock);
      const auto started = Clock();
      got = Reader.ReadNext(std::span<uint8_t>(Ring.At(at), static_cast<size_t>(length)));
      if (got > 0) {
        pacer.Took(static_cast<int64_t>(got), std::chrono::duration<double>(Clock() - started).count());
        SlowSource.store(pacer.SourceIsSlow());
      }
      if (length == RingPieceBytes && static_cast<int64_t>(got) == length) JudgePiece(at);
      NextClaim.store(at + static_cast<int64_t>(got));
      if (!Publish(at, length, got)) return;
    }
  }
}

bool TScanWindow::ClaimNext(int64_t within) {
  int64_t claimed = -1;
  {
    std::lock_guard<std::mutex> guard(Lock);
    const int64_t next = NextClaim.load();
    if (next + RingPieceBytes > Claimable.load() || next - Position >= within) return false;
    claimed = next;
    Claim(claimed);
  }
  ReadClaimed(claimed);
  // Never waits for the lock: the read-ahead thread holds it only to hand out pieces (this
  // one too, when it next comes round) or for a read of its own that may be slow.
  if (AcceptLock.try_lock()) {
    std::lock_guard<std::mutex> accept(AcceptLock, std::adopt_lock);
    AcceptInOrder(false);
  }
  if (ReaderAwaitsPiece.load()) {
    { std::lock_guard<std::mutex> guard(Lock); }
    PieceDone.notify_one();
  }
  return true;
}

void TScanWindow::JudgePiece(int64_t offset) {
  const size_t slot = Ring.SlotOf(offset);
  SlotJudged[slot] = -1;
  const TStartJudge judge = Judge.load();
  if (judge == nullptr) return;
  SlotStarts[slot].clear();
  judge(std::span<const uint8_t>(Ring.At(offset), RingPieceBytes), static_cast<size_t>(RingPieceBytes - JudgedReach + 1),
        SlotStarts[slot]);
  SlotJudged[slot] = offset;
}

void TScanWindow::DropIfStartless(int64_t offset) {
  // Before the piece is handed out, so nobody holds its bytes. The search passes such a
  // piece by its judge's word alone (PassStartless) and tests the positions at its end
  // from the edges kept here; only a carve that runs into it needs it read again.
  const size_t slot = Ring.SlotOf(offset);
  if (SlotJudged[slot] != offset || !SlotStarts[slot].empty() || 2 * JudgedReach > EdgeBytes ||
      !Reader.ReadsAgainCheaply()) {
    return;
  }
  const uint8_t* bytes = Ring.At(offset);
  std::memcpy(SlotEdges[slot].data(), bytes, EdgeBytes);
  std::memcpy(SlotEdges[slot].data() + EdgeBytes, bytes + RingPieceBytes - EdgeBytes, EdgeBytes);
  SlotEdgesOf[slot] = offset;
  Ring.Drop(offset);
}

bool TScanWindow::PassStartlessPiece() {
  if (Judge.load(std::memory_order_relaxed) == nullptr) return false;
  const int64_t piece = Position - Position % RingPieceBytes;
  const int64_t pieceEnd = piece + RingPieceBytes;
  const int64_t judgedEnd = pieceEnd - JudgedReach + 1;
  if (Position >= judgedEnd) return false;
  const size_t slot = Ring.SlotOf(Position);
  const auto startless = [&] { return SlotJudged[slot] == piece && SlotStarts[slot].empty(); };
  // A piece already in is judged before any of a request's bookkeeping, and one with starts
  // is remembered as such (the answer stays while the piece is kept): the search asks this
  // before every request.
  bool reached = false;
  if (Loaded.load(std::memory_order_acquire) < pieceEnd) {
    if (Reach(Position + 1, pieceEnd) < pieceEnd) return false;
    reached = true;
  }
  if (!startless()) {
    NotStartless = piece;
    return false;
  }
  if (!reached) Reach(Position + 1, pieceEnd);
  Position = judgedEnd;
  return true;
}

int64_t TScanWindow::JudgedStart(int64_t last) {
  const int64_t inPiece = Position % RingPieceBytes;
  const int64_t piece = Position - inPiece;
  const size_t slot = piece == CursorPiece ? CursorSlot : Ring.SlotOf(Position);
  if (SlotJudged[slot] != piece || inPiece + last > RingPieceBytes - JudgedReach) return NotJudged;
  const std::vector<uint32_t>& starts = SlotStarts[slot];
  const auto at = static_cast<uint32_t>(inPiece);
  // The search moves forward through a piece, usually to the start after the one it asked
  // about last: a few steps on from there, rather than a search of thousands of starts.
  size_t index = 0;
  if (piece == CursorPiece && CursorIndex <= starts.size() && (CursorIndex == 0 || starts[CursorIndex - 1] < at)) {
    index = CursorIndex;
    for (int steps = 0; index < starts.size() && starts[index] < at && steps < 8; ++steps) ++index;
  }
  if (index < starts.size() && starts[index] < at) {
    index = static_cast<size_t>(std::lower_bound(starts.begin() + static_cast<ptrdiff_t>(index), starts.end(), at) - starts.begin());
  }
  CursorPiece = piece;
  CursorSlot = slot;
  CursorIndex = index;
  if (index == starts.size() || starts[index] > inPiece + last) return -1;
  return starts[index] - inPiece;
}

void TScanWindow::WaitFor(int64_t needed, int64_t wanted) {
  if (Position < KeptHere) throw std::logic_error("scan window asked for bytes it has let go");
  // A caller that never says what it keeps gets the guaranteed history.
  if (Position - History > KeptHere) KeepFrom(Position - History);
  const int64_t loaded = Loaded.load(std::memory_order_acquire);
  if (loaded >= wanted || (loaded >= needed && SlowSource.load(std::memory_order_relaxed))) return;
  // About to wait: the read-ahead thread must see exactly what is kept.
  PublishKept();
  // The read-ahead thread cannot get there without overwriting bytes still kept.
  if (wanted - KeptHere > static_cast<int64_t>(Ring.Size()) - ReadUnit()) {
    throw std::logic_error("scan window asked for bytes too far past what it keeps");
  }
  const auto capacity = static_cast<int64_t>(Ring.Size());
  // Whatever the reader can reach without overwriting kept bytes.
  const int64_t reachable = Kept.load() + capacity - 2 * ReadUnit();
  const int64_t target = std::max(wanted, std::min(wanted + WaitAheadBytes, reachable));
  // Rather than sleep, read the next piece here; then hand out whatever is done, so that
  // this thread never sleeps on a piece it read itself.
  while (!Ended.load() && Loaded.load() < wanted && ClaimNext(static_cast<int64_t>(Ring.Size()))) {
  }
  if (AcceptLock.try_lock()) {
    std::lock_guard<std::mutex> accept(AcceptLock, std::adopt_lock);
    AcceptInOrder(false);
  }
  if (Loaded.load() >= wanted) return;
  std::unique_lock<std::mutex> guard(Lock);
  ConsumerNeeds.store(needed);
  ConsumerWants.store(target);
  if (ReaderWants.load() >= 0 || ReaderAwaitsScan.load() >= 0) SpaceFreed.notify_one();
  const auto arrived = [&] {
    const int64_t now = Loaded.load();
    return Ended.load() || Failed.load() || now >= target || (now >= needed && SlowSource.load());
  };
  if (!DataArrived.wait_for(guard, std::chrono::milliseconds(250), arrived)) {
    if (OnLongWait) {
      guard.unlock();
      OnLongWait();
      guard.lock();
    }
    DataArrived.wait(guard, arrived);
  }
  ConsumerWants.store(-1);
  // A failed read only matters when its bytes are needed.
  if (Loaded.load() < needed && !Ended.load() && Failed.load()) std::rethrow_exception(Failure);
}

void TScanWindow::CountReached(int64_t reads) {
  while (Counted < reads) {
    ++Counted;
    ++ReadCount;
    Progress += PercentPerBlock;
    if (OnBlockRead) OnBlockRead();
  }
}

int64_t TScanWindow::Reach(int64_t needed, int64_t wanted) {
  if (NextClaim.load(std::memory_order_relaxed) - Position < HelpWithinBytes &&
      Claimable.load(std::memory_order_relaxed) > NextClaim.load(std::memory_order_relaxed)) {
    ClaimNext(HelpWithinBytes);
  }
  WaitFor(needed, wanted);
  const bool ended = Ended.load();
  const int64_t loaded = Loaded.load(std::memory_order_acquire);
  // On a slow source the read holding Position is served as far as it has come in, so the
  // bytes scanned move with each piece. Until the end, what was needed is there.
  const int64_t end = ended ? wanted : std::max(needed, std::min(wanted, loaded));
  const int64_t stop = std::min(end, loaded);
  // Reads are counted as reached in order; a request past the end also counts the read
  // that found it.
  CountReached(stop < end && ended ? loaded / BlockSize + 1 : (end - 1) / BlockSize + 1);
  // The caller has reached Position; at the end it has reached every byte there is.
  NoteScanned(stop < end && ended ? loaded : std::min(Position, loaded));
  return stop;
}

void TScanWindow::NoteScanned(int64_t reached) {
  const auto scanned = static_cast<uint64_t>(reached);
  if (scanned > BytesScanned.load(std::memory_order_relaxed)) BytesScanned.store(scanned, std::memory_order_relaxed);
  int64_t awaited = ReaderAwaitsScan.load(std::memory_order_relaxed);
  if (awaited >= 0 && static_cast<int64_t>(BytesScanned.load(std::memory_order_relaxed)) >= awaited &&
      ReaderAwaitsScan.compare_exchange_strong(awaited, -1)) {
    { std::lock_guard<std::mutex> guard(Lock); }
    SpaceFreed.notify_one();
  }
}

std::span<const uint8_t> TScanWindow::FromPosition(int64_t minBytes) {
  // Most requests fall inside the read and ring piece the one before was served from, whole
  // and in memory: then nothing needs working out again, nor any counting. A header walk
  // asks once every few hundred bytes.
  if (Position >= Served.From && Position + minBytes <= Served.To && Position >= KeptHere && minBytes >= 1 &&
      minBytes <= MaxPeek) {
    if (NextClaim.load(std::memory_order_relaxed) - Position < HelpWithinBytes &&
        Claimable.load(std::memory_order_relaxed) > NextClaim.load(std::memory_order_relaxed)) {
      ClaimNext(HelpWithinBytes);
    }
    if (Position - History > KeptHere) KeepFrom(Position - History);
    NoteScanned(Position);
    return {Served.Bytes + (Position - Served.From), static_cast<size_t>(Served.To - Position)};
  }
  if (minBytes < 1 || minBytes > MaxPeek) throw std::out_of_range("scan window request size");
  const int64_t needed = Position + minBytes;
  const int64_t readEnd = (Position / ReadBytes + 1) * ReadBytes;
  const int64_t pieceEnd = TRingMemory::PieceEnd(Position);
  // A request across a piece's end is copied: as much as the read holds comes with it.
  const int64_t wanted = std::max(needed, needed > pieceEnd ? readEnd : std::min(readEnd, pieceEnd));
  const int64_t stop = Reach(needed, wanted);
  if (stop <= Position) return {};
  // What lies after the piece's end comes in the next request.
  if (std::min(Position + minBytes, stop) <= pieceEnd) {
    const uint8_t* bytes = Ring.Holds(Position) ? Ring.At(Position) : Restore(Position);
    if (stop == std::min(readEnd, pieceEnd)) {
      const int64_t from = std::max(readEnd - ReadBytes, pieceEnd - RingPieceBytes);
      Served = {from, stop, bytes - (Position - from)};
    }
    return {bytes, static_cast<size_t>(std::min(stop, pieceEnd) - Position)};
  }
  // The bytes asked for run over the piece's end: copy them, and as many again, so that a
  // search tests every start in the stretch at once.
  const int64_t count = std::min(stop - Position, 2 * minBytes - 1);
  CopyOut(Position, count, Scratch.data());
  return {Scratch.data(), static_cast<size_t>(count)};
}

bool TScanWindow::Holds(int64_t count) {
  if (count < 1 || count > MaxPeek) throw std::out_of_range("scan window request size");
  WaitFor(Position + count);
  return Loaded.load() >= Position + count;
}

const uint8_t* TScanWindow::Peek(int64_t count) {
  const std::span<const uint8_t> bytes = FromPosition(count);
  return static_cast<int64_t>(bytes.size()) >= count ? bytes.data() : nullptr;
}

std::span<const uint8_t> TScanWindow::Range(int64_t from, int64_t to) {
  if (from < KeptHere || to > Loaded.load() || to < from ||
      to - from > static_cast<int64_t>(Ring.Size())) {
    throw std::logic_error("scan window range not held");
  }
  if (to == from) return {};
  if (Ring.InOnePiece(from, to - from)) {
    return {Ring.Holds(from) ? Ring.At(from) : Restore(from), static_cast<size_t>(to - from)};
  }
  RangeCopy.resize(static_cast<size_t>(to - from));
  CopyOut(from, to - from, RangeCopy.data());
  return RangeCopy;
}

void TScanWindow::KeepFrom(int64_t offset) {
  if (offset <= KeptHere) return;
  KeptHere = offset;
  // The search moves this on every few hundred bytes with small blocks: the read-ahead
  // thread hears of it in steps, which are all it needs while it is not waiting for the
  // caller (WaitFor tells it the exact offset).
  if (offset - Kept.load(std::memory_order_relaxed) >= KeptStep) PublishKept();
}

void TScanWindow::PublishKept() {
  if (Kept.load(std::memory_order_relaxed) == KeptHere) return;
  Kept.store(KeptHere);
  const int64_t wants = ReaderWants.load();
  if (wants >= 0 && KeptHere >= wants) {
    { std::lock_guard<std::mutex> guard(Lock); }
    SpaceFreed.notify_one();
  }
}

bool TScanWindow::AtEnd() const { return Ended.load() && Position >= Loaded.load(); }

}  // namespace fennolux
