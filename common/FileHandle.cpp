// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileHandle.h"

#include <cerrno>
#include <vector>

#include "common/OsError.h"

namespace fennolux {

std::string ReadRegularFileText(const std::filesystem::path& path, size_t maxBytes) {
  const TFileHandle file(OpenRegularFile(path));
  if (file.Fd < 0) return {};
  // The buffer is sized to maxBytes up front and shrunk to what was read, so a longer file is cut
  // at maxBytes rather than refused.
  std::string text(maxBytes, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const std::ptrdiff_t put = ReadSome(file.Fd, text.data() + got, text.size() - got);
    if (put < 0 && errno == EINTR) continue;
    // Any read failure other than an interruption gives empty text, the same as a missing file.
    if (put < 0) return {};
    // A read of 0 is the end of the file; a file shorter than maxBytes stops here.
    if (put == 0) break;
    got += static_cast<size_t>(put);
  }
  text.resize(got);
  return text;
}

void WriteAll(int fd, std::span<const uint8_t> bytes, const TWriteCall& write, const std::filesystem::path& path) {
  size_t written = 0;
  while (written < bytes.size()) {
    const std::ptrdiff_t put = write ? write(fd, bytes.data() + written, bytes.size() - written)
                                     : WriteSome(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowOsError(errno, "write", path);
    }
    // After a short write the loop goes on from the first byte not yet written.
    written += static_cast<size_t>(put);
  }
}

void ReadChunks(int fd, const std::filesystem::path& path, const std::function<void(std::span<const uint8_t>)>& take) {
  // One 64 KiB buffer is reused for every read. The span handed to `take` points into it and is
  // overwritten by the next read, so `take` must copy whatever it keeps.
  std::vector<uint8_t> chunk(size_t{1} << 16);
  for (;;) {
    const std::ptrdiff_t got = ReadSome(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowOsError(errno, "read", path);
    }
    if (got == 0) return;
    take({chunk.data(), static_cast<size_t>(got)});
  }
}

}  // namespace fennolux
