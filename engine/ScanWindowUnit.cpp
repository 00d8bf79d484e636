// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ScanWindowUnit.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "common/OsError.h"

namespace fennolux {
namespace {

// Room the read-ahead thread waits for once the ring is full, so that with small blocks it
// wakes once per few MiB rather than once per block.
constexpr int64_t RefillBytes = 4 * 1024 * 1024;
// A caller that has to wait asks for this much more than it needs, for the same reason.
constexpr int64_t WaitAheadBytes = 1024 * 1024;
constexpr size_t RingGranule = 2 * 1024 * 1024;

}  // namespace

TScanWindow::TRingMemory::~TRingMemory() {
  if (Base != nullptr) ::munmap(Base, 2 * Capacity);
}

void TScanWindow::TRingMemory::Allocate(size_t capacity) {
  // The same pages twice in a row: a stretch that wraps round the ring end reads on
  // through the second view without a copy.
  const int fd = ::memfd_create("fennolux-scan-window", MFD_CLOEXEC);
  if (fd < 0) ThrowLastOsError("memfd_create");
  void* area = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(capacity)) == 0) {
    area = ::mmap(nullptr, 2 * capacity, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (area == MAP_FAILED) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "mmap");
  }
  auto* bytes = static_cast<uint8_t*>(area);
  for (uint8_t* view : {bytes, bytes + capacity}) {
    if (::mmap(view, capacity, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
      const int error = errno;
      ::munmap(area, 2 * capacity);
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "mmap");
    }
  }
  ::close(fd);
  if (Base != nullptr) ::munmap(Base, 2 * Capacity);
  Base = bytes;
  Capacity = capacity;
}

TScanWindow::TScanWindow(TBlockReader& reader, int64_t blockSize, long double percentPerBlock,
                         std::function<void()> onBlockRead)
    : BlockSize(blockSize), PercentPerBlock(percentPerBlock), Reader(reader),
      OnBlockRead(std::move(onBlockRead)) {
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
  // Room for the history, the request that reaches furthest, the block it ends in, the
  // block being read ahead and the refill margin.
  const auto wanted = static_cast<size_t>(History + MaxPeek + 2 * BlockSize + RefillBytes);
  Ring.Allocate(std::max<size_t>((wanted + RingGranule - 1) / RingGranule * RingGranule, 32 * RingGranule));
  Position = 0;
  ReadAheadThread = std::thread([this] { ReadAheadLoop(); });
  WaitFor(BlockSize);
  CountReached(1);
}

void TScanWindow::ReadAheadLoop() {
  const auto capacity = static_cast<int64_t>(Ring.Size());
  for (;;) {
    const int64_t at = Loaded.load();
    // The block overwrites the ring bytes of the volume's bytes `capacity` earlier.
    const int64_t keptNeeded = at + BlockSize - capacity;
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
    try {
      got = Reader.ReadNext(std::span<uint8_t>(Ring.At(at), static_cast<size_t>(BlockSize)));
    } catch (...) {
      Failure = std::current_exception();
      Failed.store(true);
      { std::lock_guard<std::mutex> guard(Lock); }
      DataArrived.notify_one();
      return;
    }
    const bool ended = static_cast<int64_t>(got) < BlockSize;
    Loaded.store(at + static_cast<int64_t>(got));
    if (ended) Ended.store(true);
    const int64_t wants = ConsumerWants.load();
    if (wants >= 0 && (ended || at + static_cast<int64_t>(got) >= wants)) {
      { std::lock_guard<std::mutex> guard(Lock); }
      DataArrived.notify_one();
    }
    if (ended) return;
  }
}

void TScanWindow::WaitFor(int64_t end) {
  if (Loaded.load(std::memory_order_acquire) >= end) return;
  const auto capacity = static_cast<int64_t>(Ring.Size());
  // Whatever the reader can reach without overwriting kept bytes.
  const int64_t reachable = Kept.load() + capacity - 2 * BlockSize;
  const int64_t target = std::max(end, std::min(end + WaitAheadBytes, reachable));
  std::unique_lock<std::mutex> guard(Lock);
  ConsumerWants.store(target);
  if (ReaderWants.load() >= 0) SpaceFreed.notify_one();
  DataArrived.wait(guard, [&] { return Ended.load() || Failed.load() || Loaded.load() >= target; });
  ConsumerWants.store(-1);
  // A failed read only matters when its bytes are needed.
  if (Loaded.load() < end && !Ended.load() && Failed.load()) std::rethrow_exception(Failure);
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
  if (Position < Kept.load(std::memory_order_relaxed)) {
    throw std::logic_error("scan window asked for bytes it has let go");
  }
  // A caller that never says what it keeps gets the guaranteed history.
  if (Position - History > Kept.load(std::memory_order_relaxed)) KeepFrom(Position - History);
  const int64_t blockEnd = (Position / BlockSize + 1) * BlockSize;
  const int64_t end = std::max(Position + minBytes, blockEnd);
  if (end - Kept.load(std::memory_order_relaxed) > static_cast<int64_t>(Ring.Size()) - BlockSize) {
    throw std::logic_error("scan window asked for bytes too far past what it keeps");
  }
  WaitFor(end);
  const bool ended = Ended.load();
  const int64_t loaded = Loaded.load(std::memory_order_acquire);
  const int64_t stop = std::min(end, loaded);
  // Reads are counted as reached in order; a request past the end also counts the read
  // that found it.
  CountReached(stop < end && ended ? loaded / BlockSize + 1 : (end - 1) / BlockSize + 1);
  // The caller has reached Position; at the end it has reached every byte there is.
  const auto scanned = static_cast<uint64_t>(stop < end && ended ? loaded : std::min(Position, loaded));
  if (scanned > BytesScanned.load(std::memory_order_relaxed)) BytesScanned.store(scanned, std::memory_order_relaxed);
  if (stop <= Position) return {};
  return {Ring.At(Position), static_cast<size_t>(stop - Position)};
}

const uint8_t* TScanWindow::Peek(int64_t count) {
  const std::span<const uint8_t> bytes = FromPosition(count);
  return static_cast<int64_t>(bytes.size()) >= count ? bytes.data() : nullptr;
}

std::span<const uint8_t> TScanWindow::Range(int64_t from, int64_t to) const {
  if (from < Kept.load(std::memory_order_relaxed) || to > Loaded.load() || to < from ||
      to - from > static_cast<int64_t>(Ring.Size())) {
    throw std::logic_error("scan window range not held");
  }
  return {Ring.At(from), static_cast<size_t>(to - from)};
}

void TScanWindow::KeepFrom(int64_t offset) {
  if (offset <= Kept.load(std::memory_order_relaxed)) return;
  Kept.store(offset);
  const int64_t wants = ReaderWants.load();
  if (wants >= 0 && offset >= wants) {
    { std::lock_guard<std::mutex> guard(Lock); }
    SpaceFreed.notify_one();
  }
}

bool TScanWindow::AtEnd() const { return Ended.load() && Position >= Loaded.load(); }

}  // namespace fennolux
