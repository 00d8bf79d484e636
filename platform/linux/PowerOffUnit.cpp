// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PowerOffUnit.h"

#include "platform/linux/SystemBus.h"

namespace fennolux {

// Sends one PowerOff call to logind on the bus at busAddress (the system bus when empty, through
// ConnectBus) and sorts every outcome into one of the four answers that TSystemActions::PowerOff
// switches on.
TLogindAnswer PowerOffThroughLogind(const std::string& busAddress) {
  int busError = 0;
  TBusConnection bus = ConnectBus(busAddress, busError);
  if (!bus) return TLogindAnswer::Unreachable;
  sd_bus_message* rawCall = nullptr;
  int result = ::sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "PowerOff");
  TBusMessage call(rawCall);
  // The single boolean argument is logind's interactive flag; set, it lets polkit ask the user
  // instead of refusing at once.
  if (result >= 0) result = ::sd_bus_message_append(call.get(), "b", 1);
  // A message that could not be built counts as Unreachable, so the caller goes on to its
  // fallback.
  if (result < 0) return TLogindAnswer::Unreachable;
  TBusError error;
  sd_bus_message* rawReply = nullptr;
  // Blocks up to InteractiveCallTimeout (300 s) while a password dialog may be open.
  result = ::sd_bus_call(bus.get(), call.get(), InteractiveCallTimeout, error.Get(), &rawReply);
  // The reply is only owned here so that it is released on return; its content is never read.
  TBusMessage reply(rawReply);
  if (result >= 0) return TLogindAnswer::Accepted;
  if (ServiceIsMissing(error)) return TLogindAnswer::Unreachable;
  // An error saying interactive authorization was required means polkit could not ask anyone; any
  // other error is a refusal.
  return error.Is(SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) ? TLogindAnswer::CannotAsk
                                                                   : TLogindAnswer::Refused;
}

}  // namespace fennolux
