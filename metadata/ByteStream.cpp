// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/ByteStream.h"

#include <algorithm>

#include "metadata/Errors.h"

namespace fennolux {

// The check runs before Pos moves, so a failed view leaves the position unchanged. Past the end
// Remaining is 0, so any non-zero count throws.
std::span<const uint8_t> TByteStream::View(uint64_t count) {
  if (count > Remaining()) throw EReadError();
  const auto view = Bytes.subspan(static_cast<size_t>(Pos), static_cast<size_t>(count));
  Pos += count;
  return view;
}

// Read and ReadByte both go through View, so they share its bounds check and its
// no-move-on-failure rule.
void TByteStream::Read(std::span<uint8_t> out) {
  const auto source = View(out.size());
  std::copy(source.begin(), source.end(), out.begin());
}

uint8_t TByteStream::ReadByte() { return View(1)[0]; }

}  // namespace fennolux
