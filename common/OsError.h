// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <system_error>

namespace fennolux {

/// Throws std::system_error for the current errno, tagged with the failed call's name.
/// Call right after the failing OS call, before anything can change errno.
[[noreturn]] void ThrowLastOsError(const char* what);

/// The OS's own text for an error code ("Input/output error"), for messages users read.
std::string OsErrorText(int errorCode);

}  // namespace fennolux
