// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NewFile.h"

#include <chrono>
#include <system_error>

#include "common/ErrorNumbers.h"

namespace fennolux {

bool FullDriveBehind(int error, const std::filesystem::path& folder) {
  if (error == ENOSPC || error == EDQUOT) return false;
  std::error_code failed;
  const std::filesystem::space_info room = std::filesystem::space(folder, failed);
  return !failed && room.capacity > 0 && room.available == 0;
}

TFlushAhead::~TFlushAhead() {
  if (Running.valid()) Running.wait();
}

bool TFlushAhead::Start() {
  if (Running.valid() && Running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  try {
    Running = std::async(std::launch::async, [this] { Flush(Folder); });
  } catch (const std::system_error&) {
    // No thread to be had: a head start is not worth failing the run for.
    return false;
  }
  return true;
}

}  // namespace fennolux
