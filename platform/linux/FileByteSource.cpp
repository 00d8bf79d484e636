// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ByteSource.h"

#include <unistd.h>

#include <cerrno>

namespace fennolux {

bool TFileByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (offset > FileSize || out.size() > FileSize - offset) return false;
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t put = ::pread(Fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (put < 0 && errno == EINTR) continue;
    // The file may have shrunk since its size was taken: what is gone is simply not there.
    if (put <= 0) return false;
    got += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace fennolux
