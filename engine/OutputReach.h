// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace fennolux {

/// How the folder a run saves into stands to the drive it rescues.
enum class TSourceReach {
  Apart,       ///< on other drives, or on none (tmpfs, a network share)
  OnSource,    ///< saving there writes onto the source
  CannotTell,  ///< on a file system whose drive could not be followed: it might be the source
};

/// The answer to "does saving into `outputFolder` write onto `source`?", for paths that
/// both exist (the input check looks at them first). A run receives one; tests give their
/// own. Called on any thread.
using TOutputReach = std::function<TSourceReach(const std::string& source, const std::filesystem::path& outputFolder)>;

/// This system's answer, by the devices under both paths (Linux: engine/linux/VolumeDevices.h
/// says how partitions, device-mapper, RAID, loop devices, btrfs, overlays and FUSE are
/// followed). CannotTell when either path cannot be examined. Any thread.
TSourceReach OutputReachOf(const std::string& source, const std::filesystem::path& outputFolder);

}  // namespace fennolux
