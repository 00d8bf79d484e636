// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace fennolux {

/// True when writing into `outputFolder` would write onto the device `source` names:
/// the same block device, a partition of it, or a volume built on it (LVM, LUKS, RAID,
/// btrfs). Saving there would overwrite the very pictures being rescued. An image file
/// as source is never refused.
bool OutputIsOnSource(const std::string& source, const std::filesystem::path& outputFolder);

/// The decision itself, on device numbers: `outputDevice` (a file system's st_dev) lies on
/// `sourceDevice` (a block device's st_rdev) when they are equal or when sysfs (under
/// `sysfsRoot`) shows the source among the devices the output's device is built from:
/// the disk of a partition, the slaves of a device-mapper or RAID device, recursively.
bool DeviceLiesOn(dev_t outputDevice, dev_t sourceDevice,
                  const std::filesystem::path& sysfsRoot = "/sys");

/// The mount source (usually a device path) of the file system with device number
/// `device`, from a mountinfo table; empty when there is none.
std::string MountSourceOf(dev_t device, const std::filesystem::path& mountinfo);

}  // namespace fennolux
