// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fennolux {

/// A read-only, seekable view of bytes held in memory: the picture being probed, or one
/// segment's payload. It never owns the bytes; they must outlive it.
/// Seeking past the end is allowed; the next read there fails.
/// Thread contract: one thread at a time.
class TByteStream {
 public:
  explicit TByteStream(std::span<const uint8_t> bytes) noexcept : Bytes(bytes) {}

  /// Total number of bytes in the view.
  uint64_t Size() const noexcept { return Bytes.size(); }
  /// Offset of the next byte a read returns; may lie past the end after a seek.
  uint64_t Position() const noexcept { return Pos; }
  /// Bytes between the position and the end; 0 when the position lies at or past the end.
  uint64_t Remaining() const noexcept { return Pos < Bytes.size() ? Bytes.size() - Pos : 0; }
  void Seek(uint64_t position) noexcept { Pos = position; }

  /// Fills all of `out` and moves past it. Throws EReadError, without moving, when fewer
  /// bytes remain.
  void Read(std::span<uint8_t> out);
  /// Reads one byte; throws EReadError at the end.
  uint8_t ReadByte();
  /// The next `count` bytes in place, moving past them; throws EReadError, without moving,
  /// when fewer remain. The view lives as long as the underlying bytes.
  std::span<const uint8_t> View(uint64_t count);

 private:
  std::span<const uint8_t> Bytes;
  uint64_t Pos = 0;
};

}  // namespace fennolux
