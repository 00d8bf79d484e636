// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/OsError.h"

namespace fennolux {

TFileHandle::~TFileHandle() {
  if (Fd >= 0) ::close(Fd);
}

TRemoveUnlessKept::~TRemoveUnlessKept() {
  if (!Kept) ::unlink(Path.c_str());
}

void TFileHandle::Close(const std::filesystem::path& path) {
  // The descriptor is marked closed before close is tried, so the destructor never closes it a
  // second time, even when this close fails and throws.
  const int fd = Fd;
  Fd = -1;
  if (::close(fd) != 0) ThrowOsError(errno, "close", path);
}

int OpenRegularFile(const std::filesystem::path& path) {
  // O_NONBLOCK keeps open from waiting forever on a FIFO with no writer; it is cleared again once
  // fstat shows a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    // A directory is reported as EISDIR; a FIFO, device or socket as EINVAL.
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error == 0) return fd;
  ::close(fd);
  // The error is set again after close, which may change errno, so the caller sees why the open
  // was refused.
  errno = error;
  return -1;
}

std::ptrdiff_t ReadSome(int fd, void* into, size_t count) { return ::read(fd, into, count); }

std::ptrdiff_t WriteSome(int fd, const void* from, size_t count) { return ::write(fd, from, count); }

}  // namespace fennolux
