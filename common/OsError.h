// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace fennolux {

/// Throws std::system_error for the current errno, tagged with the failed call's name.
/// Call right after the failing OS call, before anything can change errno.
[[noreturn]] void ThrowLastOsError(const char* what);

/// Throws std::system_error for `error`, reading "<step> <path>" (e.g. "rename to /x/1.jpg").
[[noreturn]] void ThrowOsError(int error, const char* step, const std::filesystem::path& path);

/// The OS's own text for an error code ("Input/output error"), for messages users read.
std::string OsErrorText(int errorCode);

/// `error.what()` ("read: Input/output error") with the OS's words as OsErrorText gives
/// them, also for the numbers Windows' C library has no words for (ErrorNumbers.h).
std::string OsErrorWhat(const std::system_error& error);

}  // namespace fennolux
