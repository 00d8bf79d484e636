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

std::string OsErrorWhat(const std::system_error& error) {
  std::string what = error.what();
  const std::error_code code = error.code();
  if (code.category() != std::generic_category()) return what;
  // what() ends with the category's own words for the code; only those are put right.
  const std::string words = code.message();
  if (what.size() < words.size() || what.compare(what.size() - words.size(), words.size(), words) != 0) return what;
  return what.substr(0, what.size() - words.size()) + OsErrorText(code.value());
}

}  // namespace fennolux
