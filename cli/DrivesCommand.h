// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/DriveListUnit.h"

namespace fennolux {

/// Where the drives command prints and where it reads the system's tables; tests give fake
/// trees.
struct TDrivesCommandIo {
  std::FILE* Out = stdout;
  std::FILE* Err = stderr;
  TDriveRoots Roots;
};

/// `fennolux-cli drives [--all] [--json]`: the drive list as the window shows it, one drive
/// a line: its item text, then the device path to give `recover`. Without --all only
/// removable USB drives (and those on no known bus) are listed. --json prints one object a
/// line with the keys path, text, size (bytes), removable, bus and label (null when unknown)
/// and icon. Returns the exit code: 0, or 2 for a usage error.
int RunDrivesCommand(const std::vector<std::string>& args, const TDrivesCommandIo& io = {});

}  // namespace fennolux
