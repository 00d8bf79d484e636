// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/VolumeDevices.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace fennolux {
namespace {

namespace fs = std::filesystem;

using TFileId = std::pair<dev_t, ino_t>;

/// What a block device is built from, all the way down.
struct TBuiltFrom {
  std::set<dev_t> Devices;   ///< the device itself and every device under it
  std::set<TFileId> Files;   ///< backing files of the loop devices among them
};

std::string DeviceNumberText(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::optional<dev_t> ReadDeviceNumber(const fs::path& file) {
  std::ifstream in(file);
  unsigned int majorNumber = 0;
  unsigned int minorNumber = 0;
  char colon = 0;
  if (in >> majorNumber >> colon >> minorNumber && colon == ':') return makedev(majorNumber, minorNumber);
  return std::nullopt;
}

// The block device a file system lives on. btrfs and overlay file systems report a device
// number of their own (major 0); the block device behind them is named in the mount table.
std::optional<dev_t> BlockDeviceOf(dev_t fileSystemDevice, const TDeviceTables& tables) {
  if (major(fileSystemDevice) != 0) return fileSystemDevice;
  const std::string mountSource = MountSourceOf(fileSystemDevice, tables.MountInfo);
  struct stat backing {};
  if (mountSource.empty() || ::stat(mountSource.c_str(), &backing) != 0 || !S_ISBLK(backing.st_mode)) {
    return std::nullopt;  // tmpfs, a network share: not a disk at all
  }
  return backing.st_rdev;
}

// The file a loop device reads and writes, by device and inode: the name sysfs gives is
// only a way to find it, since the same file can have other names (links, bind mounts).
std::optional<TFileId> LoopBackingFile(const fs::path& deviceFolder) {
  std::ifstream in(deviceFolder / "loop" / "backing_file");
  std::string name;
  if (!std::getline(in, name) || name.empty()) return std::nullopt;
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return TFileId{info.st_dev, info.st_ino};
}

fs::path DeviceFolder(dev_t device, const fs::path& sysfsRoot) {
  std::error_code error;
  fs::path folder = fs::canonical(sysfsRoot / "dev" / "block" / DeviceNumberText(device), error);
  return error ? fs::path() : folder;
}

// Walks down from `device`: a partition to its disk, device-mapper and RAID devices to their
// slaves, a loop device to the device holding its backing file.
TBuiltFrom BuiltFrom(dev_t device, const TDeviceTables& tables) {
  TBuiltFrom built;
  std::vector<dev_t> pending{device};
  // A bound keeps a sysfs tree with a cycle from holding the check up.
  while (!pending.empty() && built.Devices.size() < 256) {
    const dev_t current = pending.back();
    pending.pop_back();
    if (!built.Devices.insert(current).second) continue;
    const fs::path folder = DeviceFolder(current, tables.Sysfs);
    if (folder.empty()) continue;
    std::error_code error;
    if (fs::exists(folder / "partition", error)) {
      if (const auto disk = ReadDeviceNumber(folder.parent_path() / "dev")) pending.push_back(*disk);
    }
    for (const auto& slave : fs::directory_iterator(folder / "slaves", error)) {
      if (const auto number = ReadDeviceNumber(slave.path() / "dev")) pending.push_back(*number);
    }
    if (const auto file = LoopBackingFile(folder)) {
      built.Files.insert(*file);
      if (const auto holder = BlockDeviceOf(file->first, tables)) pending.push_back(*holder);
    }
  }
  return built;
}

// Backing files that hold a block device source's bytes: its own, when it is a loop device,
// or its disk's, when it is a partition of one.
std::set<TFileId> SourceBackingFiles(dev_t source, const fs::path& sysfsRoot) {
  std::set<TFileId> files;
  const fs::path folder = DeviceFolder(source, sysfsRoot);
  if (folder.empty()) return files;
  if (const auto file = LoopBackingFile(folder)) files.insert(*file);
  std::error_code error;
  if (fs::exists(folder / "partition", error)) {
    if (const auto file = LoopBackingFile(folder.parent_path())) files.insert(*file);
  }
  return files;
}

}  // namespace

bool DeviceLiesOn(dev_t outputDevice, dev_t sourceDevice, const fs::path& sysfsRoot) {
  if (outputDevice == sourceDevice) return true;
  return BuiltFrom(outputDevice, TDeviceTables{sysfsRoot}).Devices.count(sourceDevice) != 0;
}

bool OutputDeviceReachesSource(dev_t outputDevice, const struct stat& source, const TDeviceTables& tables) {
  const std::optional<dev_t> device = BlockDeviceOf(outputDevice, tables);
  if (!device) return false;
  const TBuiltFrom built = BuiltFrom(*device, tables);
  if (S_ISREG(source.st_mode)) return built.Files.count(TFileId{source.st_dev, source.st_ino}) != 0;
  if (!S_ISBLK(source.st_mode)) return false;
  if (built.Devices.count(source.st_rdev) != 0) return true;
  // Two loop devices over one file are two doors to the same bytes.
  for (const TFileId& file : SourceBackingFiles(source.st_rdev, tables.Sysfs)) {
    if (built.Files.count(file) != 0) return true;
  }
  return false;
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

bool OutputIsOnSource(const std::string& source, const fs::path& outputFolder, const TDeviceTables& tables) {
  struct stat sourceInfo {};
  struct stat folderInfo {};
  if (::stat(source.c_str(), &sourceInfo) != 0) return false;
  if (::stat(outputFolder.c_str(), &folderInfo) != 0) return false;
  return OutputDeviceReachesSource(folderInfo.st_dev, sourceInfo, tables);
}

}  // namespace fennolux
