// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/SystemBus.h"

namespace fennolux::test {

/// A dbus-daemon of the test's own on a socket in a fresh folder, with python3-dbusmock
/// services on it standing in for udisks2 and logind. Nothing reaches the real system bus.
/// Everything it started is stopped, by process id, when it is destroyed.
class TPrivateBus {
 public:
  /// Starts the daemon; Problem() says why when it could not (dbus-daemon or
  /// python3-dbusmock not installed).
  TPrivateBus();
  ~TPrivateBus();
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  /// Empty when the bus runs; otherwise what is missing, for the test's skip message.
  const std::string& Problem() const { return Why; }
  /// The bus's address, to give the code under test in place of the system bus.
  const std::string& Address() const { return BusAddress; }
  /// The test's own folder, removed with the bus.
  const std::filesystem::path& Folder() const { return Work; }

  /// Runs `python3 -m dbusmock` with `arguments`, with this bus as its system bus, and
  /// waits until it owns `busName`. False, with Problem() set, when the service did not
  /// come up.
  bool StartMock(const std::vector<std::string>& arguments, const std::string& busName);

  /// The calls of `method` the mock at `objectPath` (owning `busName`) has logged, each
  /// call's arguments written out: strings as they are, booleans as true/false,
  /// dictionaries as "{key=value,...}", other arrays as "[n]" with their element count,
  /// anything else by its type letter.
  std::vector<std::vector<std::string>> CallsOf(const std::string& busName, const std::string& objectPath,
                                                const std::string& method) const;

  /// Adds (or replaces) a method on a mock object through dbusmock's own interface; `code`
  /// is the Python body dbusmock runs. False when the mock would not take it.
  bool AddMockMethod(const std::string& busName, const std::string& objectPath, const std::string& interface,
                     const std::string& name, const std::string& inSignature, const std::string& outSignature,
                     const std::string& code) const;

  /// Watches every message on the bus from now on (dbus-daemon's monitoring interface), so
  /// that the flags of calls can be looked at as they were sent. False, with Problem() set,
  /// when the bus would not allow it.
  bool StartMonitor();
  /// For each call of `member` sent since StartMonitor, in order: whether it allowed
  /// interactive authorization, the flag without which polkit refuses instead of asking.
  std::vector<bool> InteractiveFlagsOf(const std::string& member);

 private:
  bool NameHasOwner(const std::string& busName) const;

  std::filesystem::path Work;
  std::string BusAddress;
  std::string Why;
  pid_t Daemon = -1;
  std::vector<pid_t> Mocks;
  TBusConnection Monitor;
};

}  // namespace fennolux::test
