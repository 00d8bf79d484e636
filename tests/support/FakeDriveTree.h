// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fennolux::test {

/// A temporary sysfs, /dev and /run/udev laid out as Linux lays them out for block
/// devices, built drive by drive; removed when it goes.
class TFakeDriveTree {
 public:
  TFakeDriveTree();
  ~TFakeDriveTree();
  TFakeDriveTree(const TFakeDriveTree&) = delete;
  TFakeDriveTree& operator=(const TFakeDriveTree&) = delete;

  /// A whole disk `name` ("sdb") whose device sits at Sysfs/devices/`devicePath`
  /// ("pci0000:00/.../usb2/.../6:0:0:0"), so its folder is `devicePath`/block/`name` and
  /// Sysfs/block/`name` links there. `sectors` counts 512-byte units. Each entry of
  /// `deviceAttributes` ("vendor", "model", "type", "name") becomes a file of the device,
  /// reached through the disk's "device" link. Returns the disk's folder.
  std::filesystem::path AddDisk(const std::string& name, const std::string& devicePath, const std::string& majorMinor,
                                uint64_t sectors, bool removable,
                                const std::map<std::string, std::string>& deviceAttributes = {});
  /// A partition `name` of the disk `disk` added before.
  void AddPartition(const std::string& disk, const std::string& name, const std::string& majorMinor, uint64_t sectors);
  /// udev's record of a device: `properties` as "ID_BUS=usb", written as "E:" lines.
  void AddUdevRecord(const std::string& majorMinor, const std::vector<std::string>& properties);
  /// /dev/disk/by-label/`linkName` pointing at ../../`name`, as udev makes it.
  void AddLabelLink(const std::string& linkName, const std::string& name);
  /// Writes `value` to Sysfs/block/`name`/`attribute`, making folders on the way.
  void WriteAttribute(const std::string& name, const std::string& attribute, const std::string& value);
  /// Dev/`name`, an empty file standing for the device node, with permission bits `mode`.
  void AddDeviceNode(const std::string& name, unsigned mode);
  /// Replaces the mount table with `lines`, each in /proc/self/mountinfo's form.
  void WriteMountInfo(const std::vector<std::string>& lines);

  std::filesystem::path Root;
  std::filesystem::path Sysfs;
  std::filesystem::path Dev;
  std::filesystem::path Udev;
  std::filesystem::path MountInfo;  ///< empty at first: no mount of "/" is known

 private:
  std::map<std::string, std::filesystem::path> DiskFolders;
};

}  // namespace fennolux::test
