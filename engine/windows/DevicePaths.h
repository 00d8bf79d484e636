// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace fennolux {

/// Whether `path` names a device rather than a file: "\\.\PhysicalDrive1", "\\.\E:",
/// "\\?\Volume{...}" (the device namespace with nothing below the device). "\\?\C:\card.img"
/// is a file. Any thread.
inline bool IsDevicePath(std::string_view path) {
  if (path.size() <= 4 || path[0] != '\\' || path[1] != '\\' || (path[2] != '.' && path[2] != '?') || path[3] != '\\') {
    return false;
  }
  return path.substr(4).find_first_of("\\/") == std::string_view::npos;
}

}  // namespace fennolux
