// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace fennolux {

// The OS steps of fetching and installing an update, one file per system
// (updater/linux/UpdateFiles.cpp). Each throws std::system_error naming the step and path.

/// Makes `path` anew for writing with the permission bits `mode` (less the umask): a file
/// of that name goes first, so a link planted under the name is removed rather than
/// followed. Returns the open descriptor; the caller closes it.
int CreateReplacing(const std::filesystem::path& path, unsigned mode);

/// Writes all of `bytes` to `fd`, going on after short writes and interruptions.
void WriteAll(int fd, std::span<const uint8_t> bytes, const std::filesystem::path& path);

/// Gives `download` the permission bits of `installed`, the file it will replace, so an
/// executable stays one; without one, a new file is executable only when `run`.
void TakeModeBits(const std::filesystem::path& download, const std::filesystem::path& installed, bool run);

/// A new folder only this user may enter, in the temporary folder, its name starting with
/// `prefix`. The caller removes it.
std::filesystem::path MakePrivateFolder(const std::string& prefix);

/// This process's number, as the restart script waits for it to end.
int64_t CurrentProcessId();

}  // namespace fennolux
