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
// How far the kept offset moves before the read-ahead thread is told.
constexpr int64_t KeptStep = 256 * 1024;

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
}

void TScanWindow::CopyOut(int64_t from, int64_t count, uint8_t* into) const {
  const auto capacity = static_cast<int64_t>(Ring.Size());
  const int64_t first = std::min(count, capacity - from % capacity);
  std::memcpy(into, Ring.At(from), static_cast<size_t>(first));
  std::memcpy(into + first, Ring.At(from + first), static_cast<size_t>(count - first));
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
  // read ahead of it and the refill margin; not rounded up to whole reads, since every
  // byte of it is zeroed by the kernel once and counts in the run's memory.
  const int64_t wanted = History + MaxPeek + 2 * ReadBytes + RefillBytes;
  const auto granule = static_cast<int64_t>(RingGranule);
  Ring.Allocate(static_cast<size_t>((wanted + granule - 1) / granule * granule));
  Scratch.resize(static_cast<size_t>(2 * MaxPeek));
  Position = 0;
  ReadAheadThread = std::thread([this] { ReadAheadLoop(); });
  WaitFor(1, ReadBytes);
  CountReached(1);
}

void TScanWindow::ReadAheadLoop() {
  const auto capacity = static_cast<int64_t>(Ring.Size());
  TReadPacer pacer(ReadBytes);
  for (;;) {
    const int64_t at = Loaded.load();
    // A piece never runs past the end of its read, so a fast source's reads stay on the
    // grid FromPosition serves by, also after a slow stretch.
    const int64_t length = std::min(pacer.PieceBytes(), ReadBytes - at % ReadBytes);
    // The read overwrites the ring bytes of the volume's bytes `capacity` earlier.
    const int64_t keptNeeded = at + length - capacity;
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
    }
    size_t got = 0;
    const auto started = Clock();
    try {
      // A read that would run over the ring's end is made in two.
      const auto first = static_cast<size_t>(std::min(length, capacity - at % capacity));
      got = Reader.ReadNext(std::span<uint8_t>(Ring.At(at), first));
      if (got == first && first < static_cast<size_t>(length)) {
        got += Reader.ReadNext(
            std::span<uint8_t>(Ring.At(at + static_cast<int64_t>(first)), static_cast<size_t>(length) - first));
      }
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
  if (wanted - KeptHere > static_cast<int64_t>(Ring.Size()) - ReadBytes) {
    throw std::logic_error("scan window asked for bytes too far past what it keeps");
  }
  const auto capacity = static_cast<int64_t>(Ring.Size());
  // Whatever the reader can reach without overwriting kept bytes.
  const int64_t reachable = Kept.load() + capacity - 2 * ReadBytes;
  const int64_t target = std::max(wanted, std::min(wanted + WaitAheadBytes, reachable));
  std::unique_lock<std::mutex> guard(Lock);
  ConsumerNeeds.store(needed);
  ConsumerWants.store(target);
  if (ReaderWants.load() >= 0) SpaceFreed.notify_one();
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
  const int64_t wanted = std::max(needed, (Position / ReadBytes + 1) * ReadBytes);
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
  if (stop <= Position) return {};
  // What lies after the ring's end comes in the next request.
  const int64_t ringEnd = Position - Position % RingBytes() + RingBytes();
  if (std::min(Position + minBytes, stop) <= ringEnd) {
    return {Ring.At(Position), static_cast<size_t>(std::min(stop, ringEnd) - Position)};
  }
  // The bytes asked for run over the ring's end: copy them, and as many again, so that a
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
