// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "common/SystemActions.h"

namespace fennolux {

/// The desktop's real actions: power-off through systemd, folders through xdg-open.
/// Programs are started directly with an argument list, never through a shell, so a
/// folder name cannot change what runs.
class TSystemActions final : public ISystemActions {
 public:
  bool PowerOff() override;
  bool OpenFolder(const std::filesystem::path& folder) override;
};

/// Runs `program` with `arguments` (found on PATH) without a shell and waits for it.
/// Returns false when it could not be started or reported a failure.
bool RunProgram(const char* program, const std::vector<std::string>& arguments);

}  // namespace fennolux
