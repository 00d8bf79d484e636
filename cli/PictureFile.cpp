// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PictureFile.h"

#include <algorithm>
#include <cerrno>

#include "common/OsError.h"
#include "engine/PictureLimits.h"

namespace fennolux {

// Fills result.Bytes from fd. The buffer starts at the size the file had when it was opened,
// capped at wanted, and grows by 65536 bytes whenever the file still gives bytes. Reading stops
// when a read returns 0 or when wanted bytes are in.
void ReadOpenedPicture(int fd, uint64_t expected, const TExifCommandIo& io, const TSystemRead& systemRead,
                       const char* failingAdvice, TPictureRead& result) {
  constexpr size_t MaxPictureSize = MaxPictureBytes;
  // Asking for one byte past the limit is the only way to tell a file of exactly MaxPictureSize
  // bytes from a larger one.
  const size_t wanted = MaxPictureSize + 1;
  result.Bytes.resize(expected < wanted ? static_cast<size_t>(expected) : wanted);
  size_t got = 0;
  for (;;) {
    // A file may grow while it is read: past its size at the start, read on in small steps.
    if (got == result.Bytes.size()) {
      if (got == wanted) break;
      result.Bytes.resize(std::min(wanted, got + 65536));
    }
    const size_t ask = result.Bytes.size() - got;
    const std::ptrdiff_t put = io.Read ? io.Read(fd, result.Bytes.data() + got, ask)
                                       : systemRead(fd, result.Bytes.data() + got, ask);
    if (put < 0) {
      // A signal that interrupts the read is not a failure, so the same read is asked again.
      if (errno == EINTR) continue;
      result.Failure = "cannot read: " + OsErrorText(errno) + " after " + std::to_string(got) + " bytes; " +
                       failingAdvice;
      // Emptied so that no partial start of the picture is probed after a failure.
      result.Bytes.clear();
      return;
    }
    if (put == 0) break;
    got += static_cast<size_t>(put);
  }
  result.Bytes.resize(got);
  // Example: a file of MaxPictureSize + 10 bytes stops at wanted, so got is MaxPictureSize + 1.
  // Bytes is then cut back to MaxPictureSize and Larger is set.
  if (got > MaxPictureSize) {
    result.Bytes.resize(MaxPictureSize);
    result.Larger = true;
  }
}

}  // namespace fennolux
