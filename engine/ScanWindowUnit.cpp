// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ScanWindowUnit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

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
  // The first piece of memory is handed out first; the rest is never touched unless the
  // read-ahead thread gets that far ahead of the carver.
  Free.clear();
  for (size_t piece = pieces; piece > 0; --piece) Free.push_back(Base + (piece - 1) * PieceBytes);
  Started = 0;
  LetGone = 0;
}

void TScanWindow::TRingMemory::Start(int64_t offset) {
  if (offset != Started * RingPieceBytes || Free.empty()) throw std::logic_error("scan window ring piece out of turn");
  Slots[static_cast<size_t>(Started) % Slots.size()] = Free.back();
  Free.pop_back();
  ++Started;
}

void TScanWindow::TRingMemory::LetGo(int64_t keptFrom) {
  // In order, so the piece the carver left last ends up at the back, the next to be used.
  for (const int64_t before = std::min(keptFrom / RingPieceBytes, Started); LetGone < before; ++LetGone) {
    Free.push_back(Slots[static_cast<size_t>(LetGone) % Slots.size()]);
  }
}

void TScanWindow::CopyOut(int64_t from, int64_t count, uint8_t* into) const {
  while (count > 0) {
    const int64_t piece = std::min(count, TRingMemory::PieceEnd(from) - from);
    std::memcpy(into, Ring.At(from), static_cast<size_t>(piece));
    into += piece;
    from += piece;
    count -= piece;
  }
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
  Position = 0;
  ReadAheadThread = std::thread([this] { ReadAheadLoop(); });
  WaitFor(1, std::min(ReadBytes, RingPieceBytes));
  CountReached(1);
}

void TScanWindow::ReadAheadLoop() {
  const auto capacity = static_cast<int64_t>(Ring.Size());
  TReadPacer pacer(ReadBytes);
  for (;;) {
    const int64_t at = Loaded.load();
    // A piece never runs past the end of its read, so a fast source's reads stay on the
    // grid FromPosition serves by, also after a slow stretch; nor past the end of its piece
    // of the ring.
    const int64_t pieceEnd = TRingMemory::PieceEnd(at);
    const int64_t length = std::min({pacer.PieceBytes(), ReadBytes - at % ReadBytes, pieceEnd - at});
    // The ring piece takes the slot of the volume's bytes `capacity` earlier.
    const int64_t keptNeeded = pieceEnd - capacity;
    {
      std::unique_lock<std::mutex> guard(Lock);
      if (Stopping) return;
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
      // Bytes a waiting caller asked for are read whatever the distance: it may not have
      // woken yet to move BytesScanned, on a busy machine all the more.
      if (at % RingPieceBytes == 0 && ConsumerWants.load() <= at &&
          at - static_cast<int64_t>(BytesScanned.load()) >= LookAheadBytes) {
        const int64_t resume = at - LookAheadBytes / 2;
        ReaderAwaitsScan.store(resume);
        SpaceFreed.wait(guard, [&] {
          return Stopping || static_cast<int64_t>(BytesScanned.load()) >= resume || ConsumerWants.load() > at;
        });
        ReaderAwaitsScan.store(-1);
        if (Stopping) return;
      }
    }
    size_t got = 0;
    const auto started = Clock();
    try {
      if (at % RingPieceBytes == 0) {
        Ring.LetGo(std::min(Kept.load(), at));
        Ring.Start(at);
      }
      got = Reader.ReadNext(std::span<uint8_t>(Ring.At(at), static_cast<size_t>(length)));
    } catch (...) {
      Failure = std::current_exception();
      Failed.store(true);
      { std::lock_guard<std::mutex> guard(Lock); }
      DataArrived.notify_one();
      return;
    }
    const bool ended = static_cast<int64_t>(got) < length;
    if (got > 0) {
      pacer.Took(static_cast<int64_t>(got), std::chrono::duration<double>(Clock() - started).count());
      SlowSource.store(pacer.SourceIsSlow());
    }
    const int64_t loaded = at + static_cast<int64_t>(got);
    Loaded.store(loaded);
    if (ended) Ended.store(true);
    // A caller waiting on a slow source wakes for every piece that has what it needs.
    const int64_t wants = ConsumerWants.load();
    if (wants >= 0 && (ended || loaded >= wants || (SlowSource.load() && loaded >= ConsumerNeeds.load()))) {
      { std::lock_guard<std::mutex> guard(Lock); }
      DataArrived.notify_one();
    }
    if (ended) return;
  }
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

std::span<const uint8_t> TScanWindow::FromPosition(int64_t minBytes) {
  if (minBytes < 1 || minBytes > MaxPeek) throw std::out_of_range("scan window request size");
  const int64_t needed = Position + minBytes;
  const int64_t readEnd = (Position / ReadBytes + 1) * ReadBytes;
  const int64_t pieceEnd = TRingMemory::PieceEnd(Position);
  // A request across a piece's end is copied: as much as the read holds comes with it.
  const int64_t wanted = std::max(needed, needed > pieceEnd ? readEnd : std::min(readEnd, pieceEnd));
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
  const auto scanned = static_cast<uint64_t>(stop < end && ended ? loaded : std::min(Position, loaded));
  if (scanned > BytesScanned.load(std::memory_order_relaxed)) BytesScanned.store(scanned, std::memory_order_relaxed);
  int64_t awaited = ReaderAwaitsScan.load(std::memory_order_relaxed);
  if (awaited >= 0 && static_cast<int64_t>(BytesScanned.load(std::memory_order_relaxed)) >= awaited &&
      ReaderAwaitsScan.compare_exchange_strong(awaited, -1)) {
    { std::lock_guard<std::mutex> guard(Lock); }
    SpaceFreed.notify_one();
  }
  if (stop <= Position) return {};
  // What lies after the piece's end comes in the next request.
  if (std::min(Position + minBytes, stop) <= pieceEnd) {
    return {Ring.At(Position), static_cast<size_t>(std::min(stop, pieceEnd) - Position)};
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
  if (Ring.InOnePiece(from, to - from)) return {Ring.At(from), static_cast<size_t>(to - from)};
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
