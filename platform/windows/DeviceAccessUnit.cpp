// SPDX-License-Identifier: GPL-3.0-or-later
// Windows has no desktop disk service that hands a drive to an ordinary user: a drive is
// read by a program started as administrator (the privileges it enables, PrivilegesUnit).
#include "platform/DeviceAccessUnit.h"

#include <cerrno>

namespace fennolux {

TDeviceDescriptor OpenDeviceThroughUdisks(const std::string&, const std::string&, const std::atomic<bool>*) {
  TDeviceDescriptor none;
  none.OsError = ENOTSUP;
  return none;
}

}  // namespace fennolux
