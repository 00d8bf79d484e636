// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

namespace fennolux {

/// Whether `folder` lies under a folder the package manager owns (/usr, /bin, /lib, /etc,
/// /snap, /nix, ...). A program found there is installed, not a portable copy, even when
/// the user (root) may write to it: it keeps neither its settings nor its updates beside
/// itself.
bool IsSystemFolder(const std::filesystem::path& folder);

}  // namespace fennolux
