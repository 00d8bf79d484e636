// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "platform/SettingsUnit.h"

namespace fennolux {

// This system's part of SettingsFilePath, which puts the file beside the program first.

/// Whether the user may make files in `folder`, as this system tells.
bool FolderWritableHere(const std::filesystem::path& folder);

/// Where this system keeps a user's settings for a program.
std::filesystem::path UserSettingsFilePath(const TSettingsEnvironment& environment);

}  // namespace fennolux
