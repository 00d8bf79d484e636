// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fennolux {

/// Random access to the bytes of a file being examined, so the executable readers fetch
/// only the few hundred bytes they need from a program of any size.
/// Thread contract: one thread at a time.
class IByteSource {
 public:
  virtual ~IByteSource() = default;
  /// Number of bytes the source holds.
  virtual uint64_t Size() const = 0;
  /// Fills all of `out` from `offset`. Returns false, with `out` in an unknown state, when
  /// fewer bytes than asked for lie there or the read failed.
  virtual bool ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;

  /// Up to `count` bytes from `offset`, fewer where the source ends; empty when `offset`
  /// lies at or past the end or the read failed.
  std::vector<uint8_t> ReadUpTo(uint64_t offset, uint64_t count);
};

/// Bytes in memory (tests, fuzzing). Does not own them; they must outlive the source.
class TMemoryByteSource final : public IByteSource {
 public:
  explicit TMemoryByteSource(std::span<const uint8_t> bytes) noexcept : Bytes(bytes) {}
  uint64_t Size() const override { return Bytes.size(); }
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> Bytes;
};

/// An open file read with pread. Borrows the descriptor: the caller closes it.
/// A read error counts as bytes that are not there; the readers treat it like a file cut short.
class TFileByteSource final : public IByteSource {
 public:
  TFileByteSource(int fd, uint64_t size) noexcept : Fd(fd), FileSize(size) {}
  uint64_t Size() const override { return FileSize; }
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  int Fd;
  uint64_t FileSize;
};

}  // namespace fennolux
