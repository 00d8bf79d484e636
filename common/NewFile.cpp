// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NewFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "common/FileHandle.h"
#include "common/OsError.h"

namespace fennolux {
namespace {

bool Unsupported(int error) { return error == EOPNOTSUPP || error == EINVAL || error == EISDIR || error == ENOSYS; }

// On the descriptor, before the file has a name: nobody ever sees it with the time of
// writing. A time the file system will not hold is not worth failing the picture for; the
// file then keeps the time of writing.
void SetModified(int fd, std::optional<std::time_t> modified) {
  if (!modified) return;
  const timespec times[2] = {{0, UTIME_OMIT}, {*modified, 0}};
  (void)::futimens(fd, times);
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
    if (!Unsupported(errno)) ThrowOsError(errno, "create in", folder);
    unsupported = true;
    return false;
  }
  WriteAll(file.Fd, bytes, calls.Write, path);
  SetModified(file.Fd, modified);
  // Through /proc, as linkat's AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH.
  const std::string self = "/proc/self/fd/" + std::to_string(file.Fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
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
  if (fd < 0) ThrowOsError(errno, "create", partPath);
  TFileHandle file(fd);
  TRemoveUnlessKept part(partPath);
  WriteAll(file.Fd, bytes, calls.Write, path);
  SetModified(file.Fd, modified);
  file.Close(path);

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
    ThrowOsError(errno, "create", path);
  }
  TRemoveUnlessKept claimed(path);
  TFileHandle(claim).Close(path);
  if (::rename(partPath.c_str(), path.c_str()) != 0) ThrowOsError(errno, "rename to", path);
  part.Kept = true;
  claimed.Kept = true;
  return true;
}

}  // namespace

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
