// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NewFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/FileHandle.h"
#include "common/OsError.h"

namespace fennolux {
namespace {

bool Unsupported(int error) { return error == EOPNOTSUPP || error == EINVAL || error == EISDIR || error == ENOSYS; }

[[noreturn]] void ThrowSaveError(const std::system_error& error, const std::filesystem::path& folder,
                                 const std::filesystem::path& path) {
  if (FullDriveBehind(error.code().value(), folder)) ThrowOsError(ENOSPC, "write", path);
  throw error;
}

// The same for a file that could not even be made: the picture before may have filled the drive.
[[noreturn]] void ThrowCreateError(int error, const char* step, const std::filesystem::path& path,
                                   const std::filesystem::path& folder) {
  ThrowOsError(FullDriveBehind(error, folder) ? ENOSPC : error, step, path);
}

// Puts the bytes on the drive before the file gets its name: ext4 and others may write a
// new name to the journal before the data, and a power cut in between leaves a picture's
// name over nothing. A file system that cannot sync (EINVAL) has nothing to put there.
void SyncData(int fd, const TNewFileCalls& calls, const std::filesystem::path& path) {
  if ((calls.Sync ? calls.Sync(fd) : ::fdatasync(fd)) != 0 && errno != EINVAL && errno != ENOSYS) {
    ThrowOsError(errno, "flush", path);
  }
}

// On the descriptor, before the file has a name: nobody ever sees it with the time of
// writing. A time the file system will not hold is not worth failing the picture for; the
// file then keeps the time of writing.
void SetModified(int fd, std::optional<std::time_t> modified) {
  if (!modified) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {*modified, 0}};
  (void)::futimens(fd, times);
}

// Through /proc, as linkat's AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; AT_EMPTY_PATH where
// /proc is missing and the process may use it.
int LinkDescriptor(int fd, const std::filesystem::path& path, const TNewFileCalls& calls) {
  if (calls.LinkUnnamed) return calls.LinkUnnamed(fd, path.c_str());
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
}

// The unnamed way: nothing is ever visible until linkat gives the whole file its name.
// Returns false when the name is taken; throws on a failed write; sets `unsupported`
// when this folder cannot do it, having written nothing that stays.
bool WriteUnnamed(const std::filesystem::path& path, const std::filesystem::path& folder,
                  std::span<const uint8_t> bytes, const TNewFileCalls& calls, std::optional<std::time_t> modified,
                  bool& unsupported) {
  TFileHandle file(calls.OpenUnnamed ? calls.OpenUnnamed(folder.c_str())
                             : ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (file.Fd < 0) {
    if (!Unsupported(errno)) ThrowCreateError(errno, "create in", folder, folder);
    unsupported = true;
    return false;
  }
  try {
    WriteAll(file.Fd, bytes, calls.Write, path);
    SetModified(file.Fd, modified);
    SyncData(file.Fd, calls, path);
  } catch (const std::system_error& error) {
    ThrowSaveError(error, folder, path);
  }
  if (LinkDescriptor(file.Fd, path, calls) != 0) {
    if (errno == EEXIST) return false;
    // No /proc, or a file system that takes O_TMPFILE but no links: write it again by name.
    unsupported = true;
    return false;
  }
  TRemoveUnlessKept named(path);
  file.Close(path);
  named.Kept = true;
  return true;
}

// A hidden name no picture has, unique among runs (pid) and among threads (counter).
std::filesystem::path PartName(const std::filesystem::path& folder) {
  static std::atomic<unsigned> counter{0};
  return folder / (".fennolux-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part");
}

bool WriteNamed(const std::filesystem::path& path, const std::filesystem::path& folder,
                std::span<const uint8_t> bytes, const TNewFileCalls& calls, std::optional<std::time_t> modified) {
  std::filesystem::path partPath;
  int fd = -1;
  // A .part name of an earlier run killed with the same pid may be there: take the next.
  do {
    partPath = PartName(folder);
    fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) ThrowCreateError(errno, "create", partPath, folder);
  TFileHandle file(fd);
  TRemoveUnlessKept part(partPath);
  try {
    WriteAll(file.Fd, bytes, calls.Write, path);
    SetModified(file.Fd, modified);
    SyncData(file.Fd, calls, path);
    file.Close(path);
  } catch (const std::system_error& error) {
    ThrowSaveError(error, folder, path);
  }

  if ((calls.RenameNoReplace ? calls.RenameNoReplace(partPath.c_str(), path.c_str())
                             : ::renameat2(AT_FDCWD, partPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)) == 0) {
    part.Kept = true;
    return true;
  }
  if (errno == EEXIST) return false;
  if (!Unsupported(errno)) ThrowOsError(errno, "rename to", path);

  // No RENAME_NOREPLACE (FUSE): a hard link refuses a taken name just as well.
  if ((calls.Link ? calls.Link(partPath.c_str(), path.c_str()) : ::link(partPath.c_str(), path.c_str())) == 0) {
    return true;  // `part` removes the .part name, the file stays under `path`
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) ThrowOsError(errno, "link to", path);

  // No hard links either (FAT under FUSE): claim the name with O_EXCL, then rename the
  // whole file over the empty claim. A kill between the two leaves an empty file, never
  // a cut-off picture.
  const int claim = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (claim < 0) {
    if (errno == EEXIST) return false;
    ThrowCreateError(errno, "create", path, folder);
  }
  TRemoveUnlessKept claimed(path);
  TFileHandle(claim).Close(path);
  if (::rename(partPath.c_str(), path.c_str()) != 0) ThrowOsError(errno, "rename to", path);
  part.Kept = true;
  claimed.Kept = true;
  return true;
}

}  // namespace

std::optional<TUnnamedFile> TUnnamedFile::Create(const std::filesystem::path& folder, std::span<const uint8_t> bytes,
                                                  const std::filesystem::path& shownPath,
                                                  std::optional<std::time_t> modified, const TNewFileCalls& calls) {
  TFileHandle file(calls.OpenUnnamed ? calls.OpenUnnamed(folder.c_str())
                                     : ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (file.Fd < 0) {
    if (!Unsupported(errno)) ThrowCreateError(errno, "create in", folder, folder);
    return std::nullopt;
  }
  try {
    WriteAll(file.Fd, bytes, calls.Write, shownPath);
    SetModified(file.Fd, modified);
  } catch (const std::system_error& error) {
    ThrowSaveError(error, folder, shownPath);
  }
  // The drive starts writing now, while the run reads on, so that the one sync before the
  // batch gets its names has little left to wait for. Only a hint: its failure changes nothing.
  ::sync_file_range(file.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  TUnnamedFile made(file.Fd);
  file.Fd = -1;
  return made;
}

TUnnamedFile& TUnnamedFile::operator=(TUnnamedFile&& other) noexcept {
  if (this != &other) {
    if (Fd >= 0) ::close(Fd);
    Fd = other.Fd;
    other.Fd = -1;
  }
  return *this;
}

TUnnamedFile::~TUnnamedFile() {
  if (Fd >= 0) ::close(Fd);
}

bool TUnnamedFile::LinkTo(const std::filesystem::path& path, const TNewFileCalls& calls) {
  if (Fd < 0) throw std::logic_error("unnamed file already named");
  if (LinkDescriptor(Fd, path, calls) != 0) {
    if (errno == EEXIST) return false;
    ThrowOsError(errno, "link to", path);
  }
  TRemoveUnlessKept named(path);
  TFileHandle file(Fd);
  Fd = -1;
  file.Close(path);
  named.Kept = true;
  return true;
}

void FlushFileSystemQuietly(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

void SyncFileSystemOf(int fd, const std::filesystem::path& shownPath, const TNewFileCalls& calls) {
  if ((calls.SyncFileSystem ? calls.SyncFileSystem(fd) : ::syncfs(fd)) != 0) ThrowOsError(errno, "flush", shownPath);
}

bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, const TNewFileCalls& calls,
                  std::optional<std::time_t> modified) {
  // A taken name costs one lstat, not a whole written picture: a second run into a full
  // folder walks past every existing number. Whether the name is free is still decided
  // by the step that gives it, which never replaces anything.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) return false;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  bool unsupported = false;
  if (WriteUnnamed(path, folder, bytes, calls, modified, unsupported)) return true;
  if (!unsupported) return false;
  return WriteNamed(path, folder, bytes, calls, modified);
}

}  // namespace fennolux
