// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DriveUnit.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

namespace fennolux {
namespace {

namespace fs = std::filesystem;

std::string DeviceNumberText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The block devices a file system on `device` is built from, as "MAJ:MIN": the device
// itself, the disk a partition lies on, and whatever device-mapper (LVM, LUKS) or RAID
// builds on (its "slaves"), all the way down.
std::set<std::string> UnderlyingDevices(dev_t device, const fs::path& sysfsRoot) {
  std::set<std::string> numbers;
  std::set<fs::path> seen;
  std::vector<fs::path> pending;
  std::error_code error;
  const fs::path start = fs::canonical(sysfsRoot / "dev" / "block" / DeviceNumberText(device), error);
  if (!error) pending.push_back(start);
  while (!pending.empty() && seen.size() < 256) {
    const fs::path folder = pending.back();
    pending.pop_back();
    if (!seen.insert(folder).second) continue;
    std::string number;
    if (std::ifstream(folder / "dev") >> number) numbers.insert(number);
    if (fs::exists(folder / "partition", error)) pending.push_back(folder.parent_path());
    for (const auto& slave : fs::directory_iterator(folder / "slaves", error)) {
      const fs::path target = fs::canonical(slave.path(), error);
      if (!error) pending.push_back(target);
    }
  }
  return numbers;
}

}  // namespace

bool DeviceLiesOn(dev_t outputDevice, dev_t sourceDevice, const fs::path& sysfsRoot) {
  if (outputDevice == sourceDevice) return true;
  return UnderlyingDevices(outputDevice, sysfsRoot).count(DeviceNumberText(sourceDevice)) != 0;
}

std::string MountSourceOf(dev_t device, const fs::path& mountinfo) {
  // Fields: id parent MAJ:MIN root mountpoint options [optional...] - fstype source superoptions
  std::ifstream in(mountinfo);
  std::string line;
  const std::string number = DeviceNumberText(device);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, word;
    fields >> id >> parent >> majorMinor;
    if (majorMinor != number) continue;
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    if (fields >> type >> source) return source;
  }
  return {};
}

bool OutputIsOnSource(const std::string& source, const fs::path& outputFolder) {
  struct stat sourceInfo {};
  struct stat folderInfo {};
  if (::stat(source.c_str(), &sourceInfo) != 0 || !S_ISBLK(sourceInfo.st_mode)) return false;
  if (::stat(outputFolder.c_str(), &folderInfo) != 0) return false;
  dev_t outputDevice = folderInfo.st_dev;
  // btrfs and overlay file systems report a device number of their own (major 0); the
  // block device behind them is named in the mount table.
  if (major(outputDevice) == 0) {
    struct stat backing {};
    const std::string mountSource = MountSourceOf(outputDevice, "/proc/self/mountinfo");
    if (mountSource.empty() || ::stat(mountSource.c_str(), &backing) != 0 || !S_ISBLK(backing.st_mode)) {
      return false;  // tmpfs, a network share: not a disk at all
    }
    outputDevice = backing.st_rdev;
  }
  return DeviceLiesOn(outputDevice, sourceInfo.st_rdev);
}

}  // namespace fennolux
