// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/linux/VolumeDevices.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fennolux {
namespace {

namespace fs = std::filesystem;

using TFileId = std::pair<dev_t, ino_t>;

/// What a file system writes into, all the way down.
struct TBuiltFrom {
  std::set<dev_t> Devices;     ///< block devices, each with every device under it
  std::set<TFileId> Files;     ///< files that hold a file system's bytes: loop backing files, FUSE images
  std::set<dev_t> FileSystems; ///< file systems already followed, so a cycle ends
  bool Unknown = false;        ///< some part could not be followed to what holds it
};

// File systems that keep their files in memory, show the kernel's own state or live on
// another computer: nothing written there lands on a local drive.
constexpr std::string_view NoLocalDrive[] = {
    "tmpfs",   "ramfs",   "devtmpfs",  "proc",    "sysfs",    "devpts",      "mqueue",  "hugetlbfs",
    "cgroup",  "cgroup2", "debugfs",   "tracefs", "securityfs", "pstore",    "bpf",     "configfs",
    "efivarfs", "binfmt_misc", "fusectl", "autofs", "nfs",    "nfs4",        "cifs",    "smb3",
    "9p",      "virtiofs", "ceph",     "afs"};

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

// The mount table writes a space, a tab, a newline, a backslash (and overlay a comma in
// its options) as a backslash and three octal digits.
std::string UnescapeMountText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && text.size() - i > 3 && text[i + 1] >= '0' && text[i + 1] <= '3' &&
        text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value of `key` among a mount's comma-separated super options, unescaped.
std::optional<std::string> SuperOption(const std::string& options, std::string_view key) {
  size_t at = 0;
  while (at <= options.size()) {
    const size_t comma = std::min(options.find(',', at), options.size());
    const std::string_view option(options.data() + at, comma - at);
    if (option.size() > key.size() && option.starts_with(key) && option[key.size()] == '=') {
      return UnescapeMountText(option.substr(key.size() + 1));
    }
    at = comma + 1;
  }
  return std::nullopt;
}

void AddFileSystem(dev_t fileSystemDevice, const TDeviceTables& tables, TBuiltFrom& built);

// The file a loop device reads and writes, by device and inode: the name sysfs gives is
// only a way to find it, since the same file can have other names (links, bind mounts).
std::optional<struct stat> LoopBackingFile(const fs::path& deviceFolder) {
  std::ifstream in(deviceFolder / "loop" / "backing_file");
  std::string name;
  if (!std::getline(in, name) || name.empty()) return std::nullopt;
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  return info;
}

TFileId IdOf(const struct stat& info) { return TFileId{info.st_dev, info.st_ino}; }

fs::path DeviceFolder(dev_t device, const fs::path& sysfsRoot) {
  std::error_code error;
  fs::path folder = fs::canonical(sysfsRoot / "dev" / "block" / DeviceNumberText(device), error);
  return error ? fs::path() : folder;
}

// Walks down from `device`: a partition to its disk, device-mapper and RAID devices to their
// slaves, a loop device to the file system holding its backing file.
void AddBlockDevice(dev_t device, const TDeviceTables& tables, TBuiltFrom& built) {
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
      built.Files.insert(IdOf(*file));
      AddFileSystem(file->st_dev, tables, built);
    }
  }
}

// A folder some other file system writes its files into (an overlay's upper layer, a
// FUSE mirror of a folder): what holds that folder holds those files.
void AddFolder(const std::string& path, const TDeviceTables& tables, TBuiltFrom& built) {
  struct stat info {};
  if (!path.starts_with('/') || ::stat(path.c_str(), &info) != 0) {
    built.Unknown = true;
    return;
  }
  if (S_ISREG(info.st_mode)) built.Files.insert(IdOf(info));
  AddFileSystem(info.st_dev, tables, built);
}

// Everything the file system with device number `fileSystemDevice` writes into. A real
// device number is a block device; file systems with a number of their own (major 0) are
// followed through the mount table: btrfs to its block device, an overlay to the folders
// of its upper layer, FUSE to the image file or folder it was given.
void AddFileSystem(dev_t fileSystemDevice, const TDeviceTables& tables, TBuiltFrom& built) {
  if (!built.FileSystems.insert(fileSystemDevice).second || built.FileSystems.size() > 64) return;
  if (major(fileSystemDevice) != 0) {
    AddBlockDevice(fileSystemDevice, tables, built);
    return;
  }
  const std::optional<TMountEntry> mount = MountEntryOf(fileSystemDevice, tables.MountInfo);
  if (!mount) {
    built.Unknown = true;
    return;
  }
  if (mount->Type == "overlay") {
    // The lower layers are only read; every write lands in the upper folder, and the
    // work folder beside it takes files on their way there.
    for (const char* key : {"upperdir", "workdir"}) {
      if (const auto folder = SuperOption(mount->SuperOptions, key)) AddFolder(*folder, tables, built);
    }
    return;
  }
  // Before the source: tmpfs takes any word as its source, even a device path.
  if (std::find(std::begin(NoLocalDrive), std::end(NoLocalDrive), mount->Type) != std::end(NoLocalDrive)) return;
  struct stat source {};
  const bool sourceIsPath = mount->Source.starts_with('/') && ::stat(mount->Source.c_str(), &source) == 0;
  if (sourceIsPath && S_ISBLK(source.st_mode)) {
    AddBlockDevice(source.st_rdev, tables, built);
    return;
  }
  // A FUSE program writes wherever it likes; all the mount table can show is what it was
  // given. An image file or a folder named by a full path is followed; anything else
  // ("fusefat", "host:/share", a relative name read from another working folder) cannot
  // be told apart from the drive being rescued.
  if (sourceIsPath && (S_ISREG(source.st_mode) || S_ISDIR(source.st_mode))) {
    AddFolder(mount->Source, tables, built);
    return;
  }
  built.Unknown = true;
}

// Backing files that hold a block device source's bytes: its own, when it is a loop device,
// or its disk's, when it is a partition of one.
std::set<TFileId> SourceBackingFiles(dev_t source, const fs::path& sysfsRoot) {
  std::set<TFileId> files;
  const fs::path folder = DeviceFolder(source, sysfsRoot);
  if (folder.empty()) return files;
  if (const auto file = LoopBackingFile(folder)) files.insert(IdOf(*file));
  std::error_code error;
  if (fs::exists(folder / "partition", error)) {
    if (const auto file = LoopBackingFile(folder.parent_path())) files.insert(IdOf(*file));
  }
  return files;
}

}  // namespace

bool DeviceLiesOn(dev_t outputDevice, dev_t sourceDevice, const fs::path& sysfsRoot) {
  if (outputDevice == sourceDevice) return true;
  TBuiltFrom built;
  AddBlockDevice(outputDevice, TDeviceTables{sysfsRoot}, built);
  return built.Devices.count(sourceDevice) != 0;
}

TSourceReach OutputDeviceReachesSource(dev_t outputDevice, const struct stat& source, const TDeviceTables& tables) {
  TBuiltFrom built;
  AddFileSystem(outputDevice, tables, built);
  bool reaches = false;
  if (S_ISREG(source.st_mode)) {
    reaches = built.Files.count(IdOf(source)) != 0;
  } else if (S_ISBLK(source.st_mode)) {
    reaches = built.Devices.count(source.st_rdev) != 0;
    // Two loop devices over one file are two doors to the same bytes.
    for (const TFileId& file : SourceBackingFiles(source.st_rdev, tables.Sysfs)) {
      if (built.Files.count(file) != 0) reaches = true;
    }
  }
  if (reaches) return TSourceReach::OnSource;
  return built.Unknown ? TSourceReach::CannotTell : TSourceReach::Apart;
}

std::optional<TMountEntry> MountEntryOf(dev_t device, const fs::path& mountinfo) {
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
    TMountEntry entry;
    std::string source;
    if (fields >> entry.Type >> source) {
      entry.Source = UnescapeMountText(source);
      fields >> entry.SuperOptions;
      return entry;
    }
  }
  return std::nullopt;
}

std::string MountSourceOf(dev_t device, const fs::path& mountinfo) {
  const std::optional<TMountEntry> entry = MountEntryOf(device, mountinfo);
  return entry ? entry->Source : std::string();
}

TOutputReach OutputReachThrough(TDeviceTables tables) {
  return [tables = std::move(tables)](const std::string& source, const fs::path& outputFolder) {
    struct stat sourceInfo {};
    struct stat folderInfo {};
    if (::stat(source.c_str(), &sourceInfo) != 0 || ::stat(outputFolder.c_str(), &folderInfo) != 0) {
      return TSourceReach::CannotTell;
    }
    return OutputDeviceReachesSource(folderInfo.st_dev, sourceInfo, tables);
  };
}

TSourceReach OutputReachOf(const std::string& source, const fs::path& outputFolder) {
  return OutputReachThrough({})(source, outputFolder);
}

bool OutputIsOnSource(const std::string& source, const fs::path& outputFolder, const TDeviceTables& tables) {
  struct stat sourceInfo {};
  struct stat folderInfo {};
  if (::stat(source.c_str(), &sourceInfo) != 0) return false;
  if (::stat(outputFolder.c_str(), &folderInfo) != 0) return false;
  return OutputDeviceReachesSource(folderInfo.st_dev, sourceInfo, tables) == TSourceReach::OnSource;
}

}  // namespace fennolux
