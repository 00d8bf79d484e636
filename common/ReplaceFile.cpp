// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace fennolux {
namespace {

[[noreturn]] void Fail(int error, const char* step, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), std::string(step) + " " + path.string());
}

// Closes and removes the temporary file on every way out until it has been renamed.
class TTemporaryFile {
 public:
  TTemporaryFile(int fd, std::filesystem::path path) : Fd(fd), Path(std::move(path)) {}
  ~TTemporaryFile() {
    if (Fd >= 0) ::close(Fd);
    if (!Renamed) ::unlink(Path.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  int Fd;
  const std::filesystem::path Path;
  bool Renamed = false;
};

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
  if (fd < 0) Fail(errno, "create", temporaryPath);
  TTemporaryFile temporary(fd, temporaryPath);

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) Fail(errno, "chmod", temporaryPath);

  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = calls.Write ? calls.Write(fd, bytes.data() + written, bytes.size() - written)
                                    : ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "write", temporaryPath);
    }
    written += static_cast<size_t>(put);
  }
  // Without the flush, a crash soon after the rename can leave an empty or cut-off file
  // under the name: the rename may reach the disk before the data does.
  // EINVAL and ENOSYS say the file system has no way to flush at all, not that it failed;
  // the settings must still be saved there.
  if ((calls.Fsync ? calls.Fsync(fd) : ::fsync(fd)) != 0 && errno != EINVAL && errno != ENOSYS) {
    Fail(errno, "fsync", temporaryPath);
  }
  temporary.Fd = -1;
  // A failed close can be the first sign of a full disk (NFS, FUSE).
  if (::close(fd) != 0) Fail(errno, "close", temporaryPath);
  if ((calls.Rename ? calls.Rename(temporaryPath.c_str(), target.c_str())
                    : ::rename(temporaryPath.c_str(), target.c_str())) != 0) {
    Fail(errno, "rename to", target);
  }
  temporary.Renamed = true;
  // The new name lasts a crash only once the folder is on the disk too; the file is in
  // place already, so a folder that cannot be flushed is no failure of this call.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
}

}  // namespace fennolux
