// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/ExifCommand.h"

namespace fennolux {

/// What one file gave the exif command: its first bytes, and why it could not be read when
/// it could not.
struct TPictureRead {
  std::vector<uint8_t> Bytes;
  std::optional<std::string> Failure;
  bool Larger = false;  ///< the file goes on past MaxPictureBytes; Bytes hold its start
};

/// Reads at most MaxPictureBytes + 1 bytes of `file`, so neither a huge file nor an endless
/// one (a device, a pipe) can fill the memory; only regular files are opened at all, as
/// opening a tape or a FIFO has effects of its own. The reason for a failure is in English,
/// after the file's name. `io.Read` replaces the system's read. Per system
/// (cli/linux/PictureFile.cpp).
TPictureRead ReadPicture(const std::string& file, const TExifCommandIo& io);

/// The system's read, as each system's ReadPicture hands it to ReadOpenedPicture.
using TSystemRead = std::ptrdiff_t (*)(int fd, void* buffer, size_t count);

/// The part of ReadPicture every system shares: reads the open regular file `fd`, of
/// `expected` bytes when it was opened, into `result` (at most MaxPictureBytes, Larger when
/// there is more), through `io.Read` or else `systemRead`; a failed read says so and gives
/// `failingAdvice`.
void ReadOpenedPicture(int fd, uint64_t expected, const TExifCommandIo& io, const TSystemRead& systemRead,
                       const char* failingAdvice, TPictureRead& result);

}  // namespace fennolux
