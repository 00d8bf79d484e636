// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/ReplaceFile.h"

#include <fcntl.h>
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

// Follows symbolic links so that a linked settings file is updated, not replaced by a copy.
std::filesystem::path ResolveLinks(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path target = path;
  // A bound on the hops keeps a link loop from spinning; the rename then reports ELOOP.
  for (int hop = 0; hop < 40 && std::filesystem::is_symlink(target, error); ++hop) {
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

}  // namespace

void ReplaceFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                           const TReplaceFileCalls& calls) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path target = ResolveLinks(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::filesystem::path temporaryPath;
  int fd = -1;
  // A temporary name left by a killed earlier process with the same pid may be there: take the next.
  do {
    temporaryPath = folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                              std::to_string(counter++) + ".tmp");
    fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) ThrowOsError(errno, "create", temporaryPath);
  TRemoveUnlessKept temporary(temporaryPath);
  TFileHandle file(fd);  // declared last, so a failure closes the file before removing it

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) ThrowOsError(errno, "chmod", temporaryPath);

  WriteAll(fd, bytes, calls.Write, temporaryPath);
  // Without the flush, a crash soon after the rename can leave an empty or cut-off file
  // under the name: the rename may reach the disk before the data does.
  // EINVAL and ENOSYS say the file system has no way to flush at all, not that it failed;
  // the settings must still be saved there.
  if ((calls.Fsync ? calls.Fsync(fd) : ::fsync(fd)) != 0 && errno != EINVAL && errno != ENOSYS) {
    ThrowOsError(errno, "fsync", temporaryPath);
  }
  file.Close(temporaryPath);
  if ((calls.Rename ? calls.Rename(temporaryPath.c_str(), target.c_str())
                    : ::rename(temporaryPath.c_str(), target.c_str())) != 0) {
    ThrowOsError(errno, "rename to", target);
  }
  temporary.Kept = true;
  // The new name lasts a crash only once the folder is on the disk too; the file is in
  // place already, so a folder that cannot be flushed is no failure of this call.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
}

}  // namespace fennolux
