// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DriveUnit.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <system_error>

namespace fennolux {
namespace {

std::string DeviceNumberText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

}  // namespace

bool DeviceLiesOn(dev_t outputDevice, dev_t sourceDevice, const std::filesystem::path& sysfsRoot) {
  if (outputDevice == sourceDevice) return true;
  // /sys/dev/block/MAJ:MIN links to the device's folder; a partition's folder sits inside
  // its disk's folder and has a "partition" file, and the disk's folder has a "dev" file.
  std::error_code error;
  const std::filesystem::path link = sysfsRoot / "dev" / "block" / DeviceNumberText(outputDevice);
  const std::filesystem::path folder = std::filesystem::canonical(link, error);
  if (error || !std::filesystem::exists(folder / "partition", error)) return false;
  std::ifstream diskDev(folder.parent_path() / "dev");
  std::string diskNumber;
  if (!(diskDev >> diskNumber)) return false;
  return diskNumber == DeviceNumberText(sourceDevice);
}

bool OutputIsOnSource(const std::string& source, const std::filesystem::path& outputFolder) {
  struct stat sourceInfo {};
  struct stat folderInfo {};
  if (::stat(source.c_str(), &sourceInfo) != 0 || !S_ISBLK(sourceInfo.st_mode)) return false;
  if (::stat(outputFolder.c_str(), &folderInfo) != 0) return false;
  return DeviceLiesOn(folderInfo.st_dev, sourceInfo.st_rdev);
}

}  // namespace fennolux
