// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/SystemBus.h"

#include <string_view>

namespace fennolux {

TBusConnection ConnectBus(const std::string& address, int& osError) {
  osError = 0;
  sd_bus* raw = nullptr;
  int result = 0;
  if (address.empty()) {
    result = ::sd_bus_open_system(&raw);
  } else {
    result = ::sd_bus_new(&raw);
    if (result >= 0) result = ::sd_bus_set_address(raw, address.c_str());
    if (result >= 0) result = ::sd_bus_set_bus_client(raw, 1);
    // udisks hands its descriptor over as a Unix file descriptor in the reply.
    if (result >= 0) result = ::sd_bus_negotiate_fds(raw, 1);
    if (result >= 0) result = ::sd_bus_start(raw);
  }
  TBusConnection bus(raw);
  if (result >= 0) result = ::sd_bus_set_allow_interactive_authorization(bus.get(), 1);
  if (result < 0) {
    osError = -result;
    return nullptr;
  }
  return bus;
}

bool ServiceIsMissing(const TBusError& error) {
  const std::string name = error.Name();
  // No name at all: the connection itself broke, which leaves the service just as unreachable.
  return name.empty() || error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
         std::string_view(name).starts_with("org.freedesktop.DBus.Error.Spawn.");
}

}  // namespace fennolux
