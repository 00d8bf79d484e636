// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/OsError.h"

#include <cerrno>
#include <cstring>

#include "common/ErrorNumbers.h"

namespace fennolux {

void ThrowLastOsError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void ThrowOsError(int error, const char* step, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), std::string(step) + " " + path.string());
}

std::string OsErrorText(int errorCode) {
  // Linux's own words, also where the C library has no number of its own (Windows).
  if (errorCode == ENOMEDIUM) return "No medium found";
  if (errorCode == EDQUOT) return "Disk quota exceeded";
  return std::generic_category().message(errorCode);
}

}  // namespace fennolux
