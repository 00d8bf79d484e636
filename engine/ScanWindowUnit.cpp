// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ScanWindowUnit.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace fennolux {

TScanWindow::TPageBuffer::~TPageBuffer() {
  if (Data != nullptr) ::munmap(Data, Mapped);
}

void TScanWindow::TPageBuffer::Allocate(size_t size) {
  constexpr size_t largePage = 2 * 1024 * 1024;
  const size_t mapped = (size + largePage - 1) / largePage * largePage;
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  ::madvise(memory, mapped, MADV_HUGEPAGE);
  if (Data != nullptr) ::munmap(Data, Mapped);
  Data = static_cast<uint8_t*>(memory);
  Mapped = mapped;
}

TScanWindow::TScanWindow(TBlockReader& reader, int64_t blockSize, long double percentPerBlock,
                         std::function<void()> onBlockRead)
    : BlockSize(blockSize), PercentPerBlock(percentPerBlock), Reader(reader),
      OnBlockRead(std::move(onBlockRead)) {
  // The carver steps back up to six bytes after a 29-byte request; a block must hold that.
  if (blockSize < MinBlockSize) throw std::invalid_argument("block size below 64 bytes");
}

TScanWindow::~TScanWindow() {
  if (Pending.valid()) Pending.wait();
}

void TScanWindow::Open() {
  Buffers[0].Bytes.Allocate(static_cast<size_t>(MaxPeek));
  Buffers[1].Bytes.Allocate(static_cast<size_t>(BlockSize));
  Buffers[2].Bytes.Allocate(static_cast<size_t>(BlockSize));
  Position = 0;
  CurrentBuffer = 1;
  ReadAhead = false;
  ReadBlock(1);
  if (Buffers[1].Valid == BlockSize) StartReadAhead(2);
}

void TScanWindow::StartReadAhead(int index) {
  if (VolumeEnded) return;
  PendingIndex = index;
  uint8_t* target = Buffers[index].Bytes.data();
  const size_t size = static_cast<size_t>(BlockSize);
  Pending = std::async(std::launch::async, [this, target, size] {
    return Reader.ReadNext(std::span<uint8_t>(target, size));
  });
}

void TScanWindow::ReadBlock(int index) {
  size_t got = 0;
  if (Pending.valid() && PendingIndex == index) {
    got = Pending.get();
  } else if (!VolumeEnded) {
    got = Reader.ReadNext(std::span<uint8_t>(Buffers[index].Bytes.data(), static_cast<size_t>(BlockSize)));
  }
  Buffers[index].Valid = static_cast<int64_t>(got);
  if (static_cast<int64_t>(got) < BlockSize) VolumeEnded = true;
  BytesRead = static_cast<uint32_t>(got);
  ++ReadCount;
  BytesScanned.fetch_add(got, std::memory_order_relaxed);
  Progress += PercentPerBlock;
  if (OnBlockRead) OnBlockRead();
}

void TScanWindow::EnsureReadAhead() {
  if (ReadAhead) return;
  ReadAhead = true;
  const int next = 3 - CurrentBuffer;
  // After a short block the volume has ended: there is nothing to read ahead.
  if (Buffers[CurrentBuffer].Valid == BlockSize) {
    ReadBlock(next);
  } else {
    Buffers[next].Valid = 0;
  }
}

void TScanWindow::SwitchBlocks() {
  const int old = CurrentBuffer;
  CurrentBlockOffset += static_cast<uint64_t>(BlockSize);
  CurrentBuffer = 3 - CurrentBuffer;
  ReadAhead = false;
  Position -= BlockSize;
  // The old block is no longer needed, so its buffer can take the block after the new one.
  if (Buffers[CurrentBuffer].Valid == BlockSize) StartReadAhead(old);
}

const uint8_t* TScanWindow::Assemble(int64_t count) {
  uint8_t* scratch = Buffers[0].Bytes.data();
  int64_t copied = 0;
  // Copies from `block` at `offset`; false when the volume's bytes have ended there.
  const auto copyFrom = [&](const TBlock& block, int64_t offset) {
    if (offset >= block.Valid) return false;
    const int64_t take = std::min(count - copied, block.Valid - offset);
    std::memcpy(scratch + copied, block.Bytes.data() + offset, static_cast<size_t>(take));
    copied += take;
    return true;
  };
  while (copied < count) {
    const int64_t pos = Position + copied;
    if (pos < 0) throw std::logic_error("scan window asked for bytes behind the current block");
    const TBlock& cur = Buffers[CurrentBuffer];
    bool more = true;
    if (pos < BlockSize) {
      more = copyFrom(cur, pos);
    } else {
      EnsureReadAhead();
      if (cur.Valid < BlockSize) {
        more = false;
      } else if (pos < 2 * BlockSize) {
        more = copyFrom(Buffers[3 - CurrentBuffer], pos - BlockSize);
      } else {
        // Only blocks smaller than one segment get here. Every byte wanted from the current
        // block is in the scratch buffer already, so the window can move on.
        SwitchBlocks();
      }
    }
    if (!more) {
      std::memset(scratch + copied, 0, static_cast<size_t>(count - copied));
      BytesRead = 0;
      break;
    }
  }
  return scratch;
}

const uint8_t* TScanWindow::Peek(int64_t count) {
  if (count < 1 || count > MaxPeek) throw std::out_of_range("scan window request size");
  const TBlock& cur = Buffers[CurrentBuffer];
  if (Position >= 0 && Position + count <= BlockSize) {
    if (Position + count <= cur.Valid) return cur.Bytes.data() + Position;
    return Assemble(count);  // the last, short block ends inside the request
  }
  EnsureReadAhead();
  const TBlock& next = Buffers[3 - CurrentBuffer];
  const uint8_t* result;
  const int64_t inNext = Position - BlockSize;
  if (inNext >= 0 && cur.Valid == BlockSize && inNext + count <= next.Valid) {
    result = next.Bytes.data() + inNext;
  } else {
    result = Assemble(count);
  }
  // The current block stays in memory while the carver works just past its end (it steps
  // back up to 6 bytes); only a request well into the next block moves the window on.
  if (ReadAhead && Position > BlockSize + SwitchSlack) SwitchBlocks();
  return result;
}

std::span<const uint8_t> TScanWindow::InPlaceFromPosition() const {
  const TBlock& cur = Buffers[CurrentBuffer];
  if (Position < 0 || Position >= cur.Valid) return {};
  return {cur.Bytes.data() + Position, static_cast<size_t>(cur.Valid - Position)};
}

uint64_t TScanWindow::AbsolutePosition() const {
  return CurrentBlockOffset + static_cast<uint64_t>(Position);
}

}  // namespace fennolux
