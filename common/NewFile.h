// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>

namespace fennolux {

/// The OS calls WriteNewFile makes where file systems differ. Tests swap them to act like
/// a full card or a FAT stick; an empty member means the real call.
struct TNewFileCalls {
  /// open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644); FAT and exFAT refuse it.
  std::function<int(const char* folder)> OpenUnnamed;
  std::function<std::ptrdiff_t(int fd, const void* data, size_t count)> Write;
  /// renameat2(from, to, RENAME_NOREPLACE); FUSE file systems often lack the flag (EINVAL).
  std::function<int(const char* from, const char* to)> RenameNoReplace;
  /// link(from, to); FAT has no hard links (EPERM).
  std::function<int(const char* from, const char* to)> Link;
  /// fdatasync(fd), before the file gets its name.
  std::function<int(int fd)> Sync;
  /// linkat of an unnamed file's descriptor to `to`, without replacing (EEXIST when taken).
  std::function<int(int fd, const char* to)> LinkUnnamed;
  /// syncfs(fd): every file written to the file system holding `fd` on the drive.
  std::function<int(int fd)> SyncFileSystem;
};

/// Writes `bytes` to a file that must not exist yet, so no run ever replaces a file, not
/// even one another run is writing at the same moment. Returns false, leaving nothing
/// behind, when the name is taken. Throws std::system_error for any other failure, after
/// removing what it had written.
///
/// The file gets its name only once every byte is in it and on the drive (fdatasync): a
/// run killed meanwhile leaves no cut-off picture under `path`, and a power cut leaves no
/// empty one. The bytes go to an unnamed file in the folder that is
/// then linked in; where the folder's file system cannot do that (FAT, exFAT), to a hidden
/// `.fennolux-*.part` file in the same folder that is then renamed without replacing
/// anything; where even that is missing, `path` is first claimed as an empty file and the
/// full one renamed over it. A kill during the write can leave a `.part` file, never a
/// `.jpg`; on that last kind of file system, a kill in the instant between claim and rename
/// leaves the claimed name empty.
///
/// With `modified`, the file's modification time is that moment (its access time stays the
/// time of writing), set before the file gets its name, so it never shows another. Where
/// the file system refuses that time, the file is kept with the time of writing.
bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                  const TNewFileCalls& calls = {}, std::optional<std::time_t> modified = std::nullopt);

/// A new file in a folder with all its bytes in it and no name yet, for saving many files
/// with one sync of their file system (SyncFileSystemOf) before any of them gets a name,
/// instead of one fdatasync per file. Unless LinkTo named it, it vanishes when closed (also
/// when the process is killed). Owns one open descriptor until it is named or destroyed.
/// Thread contract: one owner at a time.
class TUnnamedFile {
 public:
  /// Makes the file in `folder` (O_TMPFILE) and writes `bytes` into it, not syncing them.
  /// Empty when the folder's file system cannot hold unnamed files (FAT, exFAT): WriteNewFile
  /// is the way there. Throws std::system_error naming `shownPath` for any other failure,
  /// leaving nothing behind.
  /// `modified`, when given, becomes the file's modification time before it has a name.
  static std::optional<TUnnamedFile> Create(const std::filesystem::path& folder, std::span<const uint8_t> bytes,
                                            const std::filesystem::path& shownPath,
                                            std::optional<std::time_t> modified = std::nullopt,
                                            const TNewFileCalls& calls = {});
  TUnnamedFile(TUnnamedFile&& other) noexcept : Fd(other.Fd) { other.Fd = -1; }
  TUnnamedFile& operator=(TUnnamedFile&& other) noexcept;
  TUnnamedFile(const TUnnamedFile&) = delete;
  TUnnamedFile& operator=(const TUnnamedFile&) = delete;
  ~TUnnamedFile();

  /// The descriptor, open for writing, for a step before the file gets its name (its times);
  /// -1 once named.
  int Descriptor() const { return Fd; }
  /// Gives the file the name `path` (in the folder it was made in), never replacing a file:
  /// false, the file still unnamed, when the name is taken. Sync its file system first, or a
  /// power cut may leave the name over missing data. Throws std::system_error for any other
  /// failure. Once named, the descriptor is closed.
  bool LinkTo(const std::filesystem::path& path, const TNewFileCalls& calls = {});

 private:
  explicit TUnnamedFile(int fd) : Fd(fd) {}
  int Fd;
};

/// True when a save that failed with `error` (other than "no space") met a full drive:
/// FUSE file systems and network shares answer a write to a full drive with words of their
/// own (fusefat: EPERM, "Operation not permitted"). To be asked while the cut-off file still
/// holds its room: once it is removed, the drive has room again.
bool FullDriveBehind(int error, const std::filesystem::path& folder);

/// Puts what the file system holding `folder` has still to write on the drive, on the
/// caller's thread, and reports nothing: a head start for a SyncFileSystemOf to come, never
/// a promise. Does nothing where each file is flushed on its own (Windows).
void FlushFileSystemQuietly(const std::filesystem::path& folder);

/// Keeps such a flush of an output folder's file system going on a thread of its own while
/// pictures are written, so that the sync before a batch gets its names (SyncFileSystemOf)
/// finds most of the batch on the drive already and holds the scan up for less.
class TFlushAhead {
 public:
  using TFlush = std::function<void(const std::filesystem::path& folder)>;
  /// `flush`: FlushFileSystemQuietly when empty (tests give their own).
  explicit TFlushAhead(std::filesystem::path folder, TFlush flush = {})
      : Folder(std::move(folder)), Flush(flush ? std::move(flush) : TFlush(FlushFileSystemQuietly)) {}
  ~TFlushAhead();
  TFlushAhead(const TFlushAhead&) = delete;
  TFlushAhead& operator=(const TFlushAhead&) = delete;
  /// Starts a flush unless one is under way (or no thread can be had); true when it started one.
  bool Start();

 private:
  std::filesystem::path Folder;
  TFlush Flush;
  std::future<void> Running;
};

/// Puts every file written so far to the file system that holds `fd` on the drive (syncfs):
/// one flush for a whole batch of unnamed files. Throws std::system_error naming `shownPath`.
void SyncFileSystemOf(int fd, const std::filesystem::path& shownPath, const TNewFileCalls& calls = {});

}  // namespace fennolux
