// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ByteSource.h"

#include <algorithm>
#include <cstring>

namespace fennolux {

std::vector<uint8_t> IByteSource::ReadUpTo(uint64_t offset, uint64_t count) {
  const uint64_t size = Size();
  if (offset >= size) return {};
  // Clamped to what follows offset: offset 10, count 100 in 30 bytes reads 20.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(count, size - offset)));
  if (!ReadAt(offset, bytes)) return {};
  return bytes;
}

bool TMemoryByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  // Offset is tested first so the subtraction cannot wrap; an empty out at the very end succeeds.
  if (offset > Bytes.size() || out.size() > Bytes.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), Bytes.data() + offset, out.size());
  return true;
}

}  // namespace fennolux
