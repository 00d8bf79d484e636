// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileHandle.h"

#include <cerrno>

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

}  // namespace fennolux
