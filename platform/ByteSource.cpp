// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ByteSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fennolux {

std::vector<uint8_t> IByteSource::ReadUpTo(uint64_t offset, uint64_t count) {
  const uint64_t size = Size();
  if (offset >= size) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(count, size - offset)));
  if (!ReadAt(offset, bytes)) return {};
  return bytes;
}

bool TMemoryByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (offset > Bytes.size() || out.size() > Bytes.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), Bytes.data() + offset, out.size());
  return true;
}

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
