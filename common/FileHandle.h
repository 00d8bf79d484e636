// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace fennolux {

/// Owns an open file descriptor (or -1) and closes it on every way out.
/// Thread contract: like the descriptor itself, one owner at a time.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : Fd(fd) {}
  ~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  /// Closes now and throws std::system_error naming `path` when the close fails: for a
  /// file just written, a failed close can be the first sign of a full disk (NFS, FUSE).
  void Close(const std::filesystem::path& path);

  int Fd;
};

/// Removes a file on every way out unless told it is in place.
class TRemoveUnlessKept {
 public:
  explicit TRemoveUnlessKept(std::filesystem::path path) : Path(std::move(path)) {}
  ~TRemoveUnlessKept() {
    if (!Kept) ::unlink(Path.c_str());
  }
  TRemoveUnlessKept(const TRemoveUnlessKept&) = delete;
  TRemoveUnlessKept& operator=(const TRemoveUnlessKept&) = delete;
  const std::filesystem::path Path;
  bool Kept = false;
};

/// The write(2) a writer calls; tests put one in that fails or writes short.
using TWriteCall = std::function<ssize_t(int fd, const void* data, size_t count)>;

/// Writes all of `bytes` to `fd`, going on after short writes and EINTR; throws
/// std::system_error naming `path` on any other failure. An empty `write` means write(2).
void WriteAll(int fd, std::span<const uint8_t> bytes, const TWriteCall& write, const std::filesystem::path& path);

/// Reads `fd` to its end in pieces of up to 64 KiB, handing each to `take`; EINTR is
/// retried, any other failure throws std::system_error naming `path`.
void ReadChunks(int fd, const std::filesystem::path& path, const std::function<void(std::span<const uint8_t>)>& take);

}  // namespace fennolux
