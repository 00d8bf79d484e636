// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>
#include <io.h>

#include <algorithm>

#include "platform/ByteSource.h"

namespace fennolux {

bool TFileByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (offset > FileSize || out.size() > FileSize - offset) return false;
  const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(Fd));
  if (file == INVALID_HANDLE_VALUE) return false;
  size_t got = 0;
  while (got < out.size()) {
    OVERLAPPED at{};
    const uint64_t position = offset + got;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD put = 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(out.size() - got, 1u << 30));
    // The file may have shrunk since its size was taken: what is gone is simply not there.
    if (!::ReadFile(file, out.data() + got, ask, &put, &at) || put == 0) return false;
    got += put;
  }
  return true;
}

}  // namespace fennolux
