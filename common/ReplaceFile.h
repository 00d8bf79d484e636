// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace fennolux {

/// The OS calls ReplaceFileAtomically makes where a write can fail halfway. Tests swap
/// them to act like a full disk or a crash before the rename; an empty member means the
/// real call.
struct TReplaceFileCalls {
  std::function<std::ptrdiff_t(int fd, const void* data, size_t count)> Write = {};
  std::function<int(int fd)> Fsync = {};
  std::function<int(const char* from, const char* to)> Rename = {};
};

/// Puts `bytes` at `path` in one step: written to a hidden temporary file in the same
/// folder, flushed to the disk (fsync), then renamed over `path`. A crash, a full disk or
/// any failed call therefore leaves either the old file whole or the new one whole, never
/// a mix; on failure the temporary file is removed. A replaced file keeps its permission
/// bits; a new one gets 0666 less the umask. Where `path` is a symbolic link, the file it
/// points to is replaced and the link stays. The folder must exist.
/// Throws std::system_error naming the failed call and the path.
void ReplaceFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                           const TReplaceFileCalls& calls = {});

}  // namespace fennolux
