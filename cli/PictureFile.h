// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

}  // namespace fennolux
