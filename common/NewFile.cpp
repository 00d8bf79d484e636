// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NewFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fennolux {

bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), "create " + path.string());
  }
  const auto fail = [&](const char* step) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw std::system_error(error, std::generic_category(), std::string(step) + " " + path.string());
  };
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    written += static_cast<size_t>(put);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    throw std::system_error(error, std::generic_category(), "close " + path.string());
  }
  return true;
}

}  // namespace fennolux
