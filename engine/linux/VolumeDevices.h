// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/OutputReach.h"

namespace fennolux {

/// Where the Linux volume backend looks up how block devices are built: sysfs and the
/// mount table. Tests point both at fake trees.
struct TDeviceTables {
  std::filesystem::path Sysfs = "/sys";
  std::filesystem::path MountInfo = "/proc/self/mountinfo";
};

/// True when writing into `outputFolder` would write onto what `source` names, so saving
/// there would overwrite the very pictures being rescued:
/// - a block device source: the output's file system is on that device, on a partition of
///   it, or on a volume built on it (LVM, LUKS, RAID, btrfs, a loop device whose backing
///   file lies on it); or it is on a loop device over the same backing file as the source
///   (or the disk the source partition lies on) when that is a loop device;
/// - an image file source: the output's file system is on a loop device backed by that
///   very file, or is a FUSE mount of it (compared by device and inode, never by name).
/// Overlays are followed through their upper and work folders, FUSE mounts through the
/// image file, device or folder their mount source names, to the file systems holding
/// those, all the way down.
/// Writing a new file next to an image file on the same file system is no danger and is
/// not refused. False when either path cannot be examined (the caller checks them), and
/// when the check cannot tell (OutputDeviceReachesSource says so).
bool OutputIsOnSource(const std::string& source, const std::filesystem::path& outputFolder,
                      const TDeviceTables& tables = {});

/// The decision itself: `outputDevice` is a file system's st_dev, `source` the stat of the
/// source (a block device or a regular file). File systems with a device number of their
/// own (major 0: btrfs, overlay, FUSE) are followed through the mount table; tmpfs, proc-like
/// file systems and network shares lie on no local drive. CannotTell when some part of the
/// way down is hidden: a FUSE mount whose source is no full path to something that exists
/// ("fusefat", "host:/share"), an overlay folder that cannot be looked at, a file system of
/// another kind without a block device, or one missing from the mount table.
TSourceReach OutputDeviceReachesSource(dev_t outputDevice, const struct stat& source, const TDeviceTables& tables);

/// OutputReachOf with the tables given (tests point them at fake trees): both paths are
/// examined and OutputDeviceReachesSource decides.
TOutputReach OutputReachThrough(TDeviceTables tables);

/// `outputDevice` (a file system's st_dev) lies on `sourceDevice` (a block device's st_rdev):
/// they are equal, or sysfs shows the source among the devices the output's device is built
/// from (the disk of a partition, the slaves of a device-mapper or RAID device, the device
/// holding a loop device's backing file), recursively.
bool DeviceLiesOn(dev_t outputDevice, dev_t sourceDevice, const std::filesystem::path& sysfsRoot = "/sys");

/// One file system's line in a mountinfo table, its escapes (\040 for a space) undone in
/// the source; the super options as the table gives them.
struct TMountEntry {
  std::string Type;          ///< "ext4", "overlay", "fuse.fusefat"
  std::string Source;        ///< usually a device path; whatever the mounter said otherwise
  std::string SuperOptions;  ///< "rw,lowerdir=...,upperdir=...,workdir=..."
};

/// The mount table's entry for the file system with device number `device`; none when
/// there is none.
std::optional<TMountEntry> MountEntryOf(dev_t device, const std::filesystem::path& mountinfo);

/// The mount source (usually a device path) of the file system with device number
/// `device`, from a mountinfo table; empty when there is none.
std::string MountSourceOf(dev_t device, const std::filesystem::path& mountinfo);

}  // namespace fennolux
