// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace fennolux {

/// What logind made of a power-off request.
enum class TLogindAnswer {
  Accepted,     ///< logind took the request; the machine is going down
  Refused,      ///< logind (polkit) said no; asking some other way would not change that
  CannotAsk,    ///< polkit wants the password, but no agent in this session can ask for it
  Unreachable,  ///< no bus, or no logind on it (a container, a system without systemd)
};

/// Asks logind to power the machine off (org.freedesktop.login1.Manager.PowerOff with
/// interactive true, so polkit may ask the user for the administrator password). The bus is
/// the system bus when `busAddress` is empty. May wait while the user types a password.
/// Any thread.
TLogindAnswer PowerOffThroughLogind(const std::string& busAddress = {});

}  // namespace fennolux
