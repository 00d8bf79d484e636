// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/OsError.h"

namespace fennolux {

TFileHandle::~TFileHandle() {
  if (Fd >= 0) ::close(Fd);
}

TRemoveUnlessKept::~TRemoveUnlessKept() {
  if (!Kept) ::unlink(Path.c_str());
}

void TFileHandle::Close(const std::filesystem::path& path) {
  const int fd = Fd;
  Fd = -1;
  if (::close(fd) != 0) ThrowOsError(errno, "close", path);
}

int OpenRegularFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error == 0) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

std::string ReadRegularFileText(const std::filesystem::path& path, size_t maxBytes) {
  const TFileHandle file(OpenRegularFile(path));
  if (file.Fd < 0) return {};
  std::string text(maxBytes, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t put = ::read(file.Fd, text.data() + got, text.size() - got);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return {};
    if (put == 0) break;
    got += static_cast<size_t>(put);
  }
  text.resize(got);
  return text;
}

void WriteAll(int fd, std::span<const uint8_t> bytes, const TWriteCall& write, const std::filesystem::path& path) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = write ? write(fd, bytes.data() + written, bytes.size() - written)
                              : ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowOsError(errno, "write", path);
    }
    written += static_cast<size_t>(put);
  }
}

void ReadChunks(int fd, const std::filesystem::path& path, const std::function<void(std::span<const uint8_t>)>& take) {
  std::vector<uint8_t> chunk(size_t{1} << 16);
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowOsError(errno, "read", path);
    }
    if (got == 0) return;
    take({chunk.data(), static_cast<size_t>(got)});
  }
}

}  // namespace fennolux
