// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <span>
#include <vector>

#include "engine/BlockReader.h"

namespace fennolux {

/// The carver's view of the volume: any few bytes, or a whole segment of up to 65,537
/// bytes, at a moving position, as one piece of memory, while the volume itself is read
/// strictly front to back in blocks of `BlockSize` bytes.
///
/// Two block buffers alternate: the current block and the one after it. While the carver
/// works on the current block, the following block is already being read on a second
/// thread, so reading and carving overlap; progress is still counted in read order, when
/// the carver first reaches into a block. A request that straddles two blocks is copied
/// into a scratch buffer. Bytes past the last byte the volume gave are never served as
/// data: a request that reaches them ends the scan (`BytesRead` becomes 0).
///
/// Thread contract: one thread (the run's) calls everything; the read-ahead thread is
/// internal.
class TScanWindow {
 public:
  /// Longest request the carver makes: a segment's marker, length field and 65,533 body bytes.
  static constexpr int64_t MaxPeek = 65'537;
  /// How far the carver may work into the next block before it becomes the current one.
  static constexpr int64_t SwitchSlack = 50;
  /// Smallest block the window works with.
  static constexpr int64_t MinBlockSize = 64;

  /// `onBlockRead` runs on the calling thread after every read the carver consumes,
  /// after `Progress` has grown by `percentPerBlock`.
  TScanWindow(TBlockReader& reader, int64_t blockSize, long double percentPerBlock,
              std::function<void()> onBlockRead);
  ~TScanWindow();
  TScanWindow(const TScanWindow&) = delete;
  TScanWindow& operator=(const TScanWindow&) = delete;

  /// Allocates the buffers and reads the first block. Throws what the read throws.
  void Open();

  /// Address of `count` (1 to MaxPeek) bytes holding the volume's bytes from `Position`
  /// on; valid until the next Peek. May read ahead and move the window on one block
  /// (then `Position` drops by `BlockSize`, addressing the same bytes).
  const uint8_t* Peek(int64_t count);

  /// The current block's bytes from `Position` to its last byte read: what can be
  /// searched in place without any window move. Empty when `Position` is outside.
  std::span<const uint8_t> InPlaceFromPosition() const;

  /// True once the volume has ended under the carver's position.
  bool AtEnd() const { return BytesRead == 0; }

  /// Volume offset of `Position`.
  uint64_t AbsolutePosition() const;

  int64_t Position = 0;        ///< carver's offset from the first byte of the current block
  int64_t BlockSize = 0;
  int CurrentBuffer = 1;       ///< 1 or 2; the other block buffer is 3 - CurrentBuffer
  bool ReadAhead = false;      ///< the block after the current one is in the other buffer
  uint32_t BytesRead = 0;      ///< count of the last read; 0 at the end
  long double Progress = 0;    ///< percent of the volume read so far
  long double PercentPerBlock = 0;
  int ReadCount = 0;           ///< reads made so far, the one that found the end included
  std::atomic<uint64_t> BytesScanned{0};  ///< bytes the carver has reached, for rates

 private:
  /// Block memory straight from the kernel: untouched pages cost nothing, and large pages
  /// keep the page faults of the first reads down.
  class TPageBuffer {
   public:
    TPageBuffer() = default;
    ~TPageBuffer();
    TPageBuffer(const TPageBuffer&) = delete;
    TPageBuffer& operator=(const TPageBuffer&) = delete;
    void Allocate(size_t size);
    uint8_t* data() const { return Data; }

   private:
    uint8_t* Data = nullptr;
    size_t Mapped = 0;
  };
  struct TBlock {
    TPageBuffer Bytes;
    int64_t Valid = 0;  // bytes of this block the volume gave
  };

  void ReadBlock(int index);
  void StartReadAhead(int index);
  void SwitchBlocks();
  void EnsureReadAhead();
  const uint8_t* Assemble(int64_t count);

  TBlockReader& Reader;
  std::function<void()> OnBlockRead;
  TBlock Buffers[3];  // 0: scratch; 1 and 2: block buffers
  std::future<size_t> Pending;
  int PendingIndex = 0;
  uint64_t CurrentBlockOffset = 0;  // volume offset of the current block's first byte
  bool VolumeEnded = false;         // a read came back short: no more reads
};

}  // namespace fennolux
