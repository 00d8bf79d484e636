// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace fennolux {

/// The OS calls WriteNewFile makes where file systems differ. Tests swap them to act like
/// a full card or a FAT stick; an empty member means the real call.
struct TNewFileCalls {
  /// open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644); FAT and exFAT refuse it.
  std::function<int(const char* folder)> OpenUnnamed;
  std::function<ssize_t(int fd, const void* data, size_t count)> Write;
  /// renameat2(from, to, RENAME_NOREPLACE); FUSE file systems often lack the flag (EINVAL).
  std::function<int(const char* from, const char* to)> RenameNoReplace;
  /// link(from, to); FAT has no hard links (EPERM).
  std::function<int(const char* from, const char* to)> Link;
  /// fdatasync(fd), before the file gets its name.
  std::function<int(int fd)> Sync;
};

/// Writes `bytes` to a file that must not exist yet, so no run ever replaces a file, not
/// even one another run is writing at the same moment. Returns false, leaving nothing
/// behind, when the name is taken. Throws std::system_error for any other failure, after
/// removing what it had written.
///
/// The file gets its name only once every byte is in it and on the drive (fdatasync): a
/// run killed meanwhile leaves no cut-off picture under `path`, and a power cut leaves no
/// empty one. The bytes go to an unnamed file in the folder that is
/// then linked in; where the folder's file system cannot do that (FAT, exFAT), to a hidden
/// `.fennolux-*.part` file in the same folder that is then renamed without replacing
/// anything; where even that is missing, `path` is first claimed as an empty file and the
/// full one renamed over it. A kill during the write can leave a `.part` file, never a
/// `.jpg`; on that last kind of file system, a kill in the instant between claim and rename
/// leaves the claimed name empty.
///
/// With `modified`, the file's modification time is that moment (its access time stays the
/// time of writing), set before the file gets its name, so it never shows another. Where
/// the file system refuses that time, the file is kept with the time of writing.
bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                  const TNewFileCalls& calls = {}, std::optional<std::time_t> modified = std::nullopt);

}  // namespace fennolux
