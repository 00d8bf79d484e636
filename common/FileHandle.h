// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace fennolux {

/// Owns an open file descriptor (or -1) and closes it on every way out.
/// Thread contract: like the descriptor itself, one owner at a time.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : Fd(fd) {}
  ~TFileHandle();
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
  ~TRemoveUnlessKept();
  TRemoveUnlessKept(const TRemoveUnlessKept&) = delete;
  TRemoveUnlessKept& operator=(const TRemoveUnlessKept&) = delete;
  const std::filesystem::path Path;
  bool Kept = false;
};

/// Opens `path` for reading when it is a regular file, without ever waiting: a FIFO or a
/// device under the name of a file the program reads (settings, a language pack, a MIME
/// database file) would otherwise hold open() or the first read, and the caller, for ever.
/// Opens with O_NONBLOCK and clears it again once the kind is known. Returns the
/// descriptor (the caller closes it), or -1 with errno set: EISDIR for a folder, EINVAL for
/// any other kind that is not a regular file.
int OpenRegularFile(const std::filesystem::path& path);

/// One read(2) of at most `count` bytes into `into` (fewer where the system takes less at
/// once): the count read, 0 at the end, -1 with errno set.
std::ptrdiff_t ReadSome(int fd, void* into, size_t count);
/// One write(2) of at most `count` bytes: the count written, -1 with errno set.
std::ptrdiff_t WriteSome(int fd, const void* from, size_t count);

/// The first `maxBytes` bytes of the regular file `path` (OpenRegularFile); empty when it
/// is missing, of another kind or cannot be read. For small files the program only looks
/// at: sysfs attributes, udev records, MIME database files.
std::string ReadRegularFileText(const std::filesystem::path& path, size_t maxBytes);

/// The write(2) a writer calls; tests put one in that fails or writes short.
using TWriteCall = std::function<std::ptrdiff_t(int fd, const void* data, size_t count)>;

/// Writes all of `bytes` to `fd`, going on after short writes and EINTR; throws
/// std::system_error naming `path` on any other failure. An empty `write` means write(2).
void WriteAll(int fd, std::span<const uint8_t> bytes, const TWriteCall& write, const std::filesystem::path& path);

/// Reads `fd` to its end in pieces of up to 64 KiB, handing each to `take`; EINTR is
/// retried, any other failure throws std::system_error naming `path`.
void ReadChunks(int fd, const std::filesystem::path& path, const std::function<void(std::span<const uint8_t>)>& take);

}  // namespace fennolux
