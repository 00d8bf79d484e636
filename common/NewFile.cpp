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

namespace fennolux {
namespace {

[[noreturn]] void Fail(int error, const char* step, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), std::string(step) + " " + path.string());
}

class TFd {
 public:
  explicit TFd(int fd) : Fd(fd) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  /// Closes now, as a failed close can be the first sign of a full disk (NFS, FUSE).
  void Close(const std::filesystem::path& path) {
    const int fd = Fd;
    Fd = -1;
    if (::close(fd) != 0) Fail(errno, "close", path);
  }
  int Fd;
};

// Removes a file on every way out unless told it is in place.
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

void WriteAll(int fd, std::span<const uint8_t> bytes, const TNewFileCalls& calls, const std::filesystem::path& path) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = calls.Write ? calls.Write(fd, bytes.data() + written, bytes.size() - written)
                                    : ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(errno, "write", path);
    }
    written += static_cast<size_t>(put);
  }
}

bool Unsupported(int error) { return error == EOPNOTSUPP || error == EINVAL || error == EISDIR || error == ENOSYS; }

// The unnamed way: nothing is ever visible until linkat gives the whole file its name.
// Returns false when the name is taken; throws on a failed write; sets `unsupported`
// when this folder cannot do it, having written nothing that stays.
bool WriteUnnamed(const std::filesystem::path& path, const std::filesystem::path& folder,
                  std::span<const uint8_t> bytes, const TNewFileCalls& calls, bool& unsupported) {
  TFd file(calls.OpenUnnamed ? calls.OpenUnnamed(folder.c_str())
                             : ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (file.Fd < 0) {
    if (!Unsupported(errno)) Fail(errno, "create in", folder);
    unsupported = true;
    return false;
  }
  WriteAll(file.Fd, bytes, calls, path);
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
                std::span<const uint8_t> bytes, const TNewFileCalls& calls) {
  std::filesystem::path partPath;
  int fd = -1;
  // A .part name of an earlier run killed with the same pid may be there: take the next.
  do {
    partPath = PartName(folder);
    fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) Fail(errno, "create", partPath);
  TFd file(fd);
  TRemoveUnlessKept part(partPath);
  WriteAll(file.Fd, bytes, calls, path);
  file.Close(path);

  if ((calls.RenameNoReplace ? calls.RenameNoReplace(partPath.c_str(), path.c_str())
                             : ::renameat2(AT_FDCWD, partPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)) == 0) {
    part.Kept = true;
    return true;
  }
  if (errno == EEXIST) return false;
  if (!Unsupported(errno)) Fail(errno, "rename to", path);

  // No RENAME_NOREPLACE (FUSE): a hard link refuses a taken name just as well.
  if ((calls.Link ? calls.Link(partPath.c_str(), path.c_str()) : ::link(partPath.c_str(), path.c_str())) == 0) {
    return true;  // `part` removes the .part name, the file stays under `path`
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) Fail(errno, "link to", path);

  // No hard links either (FAT under FUSE): claim the name with O_EXCL, then rename the
  // whole file over the empty claim. A kill between the two leaves an empty file, never
  // a cut-off picture.
  const int claim = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (claim < 0) {
    if (errno == EEXIST) return false;
    Fail(errno, "create", path);
  }
  TRemoveUnlessKept claimed(path);
  TFd(claim).Close(path);
  if (::rename(partPath.c_str(), path.c_str()) != 0) Fail(errno, "rename to", path);
  part.Kept = true;
  claimed.Kept = true;
  return true;
}

}  // namespace

bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, const TNewFileCalls& calls) {
  // A taken name costs one lstat, not a whole written picture: a second run into a full
  // folder walks past every existing number. Whether the name is free is still decided
  // by the step that gives it, which never replaces anything.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) return false;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  bool unsupported = false;
  if (WriteUnnamed(path, folder, bytes, calls, unsupported)) return true;
  if (!unsupported) return false;
  return WriteNamed(path, folder, bytes, calls);
}

}  // namespace fennolux
