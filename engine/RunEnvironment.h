// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace fennolux {

/// The machine a run went on and the user who ran it, as a carving report names them.
struct TExecutionEnvironment {
  /// The system's own description (uname on Linux); none when it would not give one.
  struct TSystem {
    std::string Name;     ///< "Linux"
    std::string Release;  ///< "6.1.0-18-amd64"
    std::string Version;  ///< the kernel's build line
    std::string Host;     ///< the computer's network name
    std::string Machine;  ///< "x86_64"
  };
  std::optional<TSystem> System;
  std::string UserId;    ///< the user's number as the system writes it
  std::string UserName;  ///< empty when the user database has no entry
};

/// This process's environment. Any thread.
TExecutionEnvironment ThisExecutionEnvironment();

/// `moment` in UTC as xs:dateTime with a zone: "2024-05-01T10:20:30Z". Any thread.
std::string UtcTimeText(std::chrono::system_clock::time_point moment);

}  // namespace fennolux
