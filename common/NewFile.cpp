// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NewFile.h"

#include "common/ErrorNumbers.h"

namespace fennolux {

bool FullDriveBehind(int error, const std::filesystem::path& folder) {
  if (error == ENOSPC || error == EDQUOT) return false;
  std::error_code failed;
  const std::filesystem::space_info room = std::filesystem::space(folder, failed);
  return !failed && room.capacity > 0 && room.available == 0;
}

}  // namespace fennolux
