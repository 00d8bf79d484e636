// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>

namespace fennolux {

struct TBusCloser {
  void operator()(sd_bus* bus) const { ::sd_bus_flush_close_unref(bus); }
};
struct TMessageReleaser {
  void operator()(sd_bus_message* message) const { ::sd_bus_message_unref(message); }
};
/// An open bus connection; closing is destroying it.
using TBusConnection = std::unique_ptr<sd_bus, TBusCloser>;
/// A message the caller owns (a reply, or a call being built).
using TBusMessage = std::unique_ptr<sd_bus_message, TMessageReleaser>;

/// An sd-bus error that frees itself.
class TBusError {
 public:
  TBusError() = default;
  ~TBusError() { ::sd_bus_error_free(&Error); }
  TBusError(const TBusError&) = delete;
  TBusError& operator=(const TBusError&) = delete;

  sd_bus_error* Get() { return &Error; }
  /// The D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown"), empty when none.
  std::string Name() const { return Error.name != nullptr ? Error.name : ""; }
  /// The service's own words, empty when none.
  std::string Message() const { return Error.message != nullptr ? Error.message : ""; }
  bool Is(const char* name) const { return ::sd_bus_error_has_name(&Error, name) != 0; }

 private:
  sd_bus_error Error = SD_BUS_ERROR_NULL;
};

/// Connects to the message bus at `address` (a D-Bus address such as
/// "unix:path=/run/x/bus"), or to the system bus when `address` is empty. Every call sent
/// on the connection allows interactive authorization, so polkit may ask the user for a
/// password instead of refusing at once. Returns null and sets `osError` (a positive errno)
/// when no bus answers. The connection belongs to the calling thread.
TBusConnection ConnectBus(const std::string& address, int& osError);

/// How long a call may wait while polkit asks the user for a password: long enough to type
/// it, short enough that a forgotten dialog does not hold the caller for ever. Microseconds.
inline constexpr uint64_t InteractiveCallTimeout = 300ull * 1000 * 1000;

/// True when the error says nobody answers for the service: no such name on the bus, or
/// nothing to start for it. The caller then falls back to doing without the service.
bool ServiceIsMissing(const TBusError& error);

}  // namespace fennolux
