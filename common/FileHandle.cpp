// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileHandle.h"

#include <cerrno>
#include <vector>

#include "common/OsError.h"

namespace fennolux {

void TFileHandle::Close(const std::filesystem::path& path) {
  const int fd = Fd;
  Fd = -1;
  if (::close(fd) != 0) ThrowOsError(errno, "close", path);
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
