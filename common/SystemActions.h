// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

namespace fennolux {

/// What a finished run may ask of the desktop. The platform layer gives the real one;
/// tests give a fake, so no test ever powers the machine off or starts a program.
class ISystemActions {
 public:
  virtual ~ISystemActions() = default;
  /// Asks the system to power off. Returns false (and changes nothing) when it refused.
  virtual bool PowerOff() = 0;
  /// Shows `folder` in the user's file manager. Returns false when nothing could open it.
  virtual bool OpenFolder(const std::filesystem::path& folder) = 0;
};

}  // namespace fennolux
