// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace fennolux {

/// True when writing into `outputFolder` would write onto the device `source` names:
/// the same block device, or a partition of it. Saving there would overwrite the very
/// pictures being rescued. An image file as source is never refused.
bool OutputIsOnSource(const std::string& source, const std::filesystem::path& outputFolder);

/// The decision itself, on device numbers: `outputDevice` (a file system's st_dev) lies on
/// `sourceDevice` (a block device's st_rdev) when they are equal or when sysfs (under
/// `sysfsRoot`) shows the output's device as a partition of the source's disk.
bool DeviceLiesOn(dev_t outputDevice, dev_t sourceDevice,
                  const std::filesystem::path& sysfsRoot = "/sys");

}  // namespace fennolux
