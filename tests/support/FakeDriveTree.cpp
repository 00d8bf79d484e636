// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FakeDriveTree.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

namespace fennolux::test {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces the file's whole text.
void WriteFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// "8:16" gives MAJOR=8 and MINOR=16, followed by DEVNAME and DEVTYPE, one per line.
std::string Uevent(const std::string& name, const std::string& majorMinor, const char* type) {
  const size_t colon = majorMinor.find(':');
  return "MAJOR=" + majorMinor.substr(0, colon) + "\nMINOR=" + majorMinor.substr(colon + 1) + "\nDEVNAME=" + name +
         "\nDEVTYPE=" + type + "\n";
}

}  // namespace

// The process id and a counter shared within the process give each tree its own folder, so
// parallel test processes or several trees in one test don't collide. remove_all clears leftovers
// of an earlier run under the same name.
TFakeDriveTree::TFakeDriveTree() {
  static std::atomic<int> count{0};
  Root = fs::temp_directory_path() /
         ("fennolux-drives-" + std::to_string(::getpid()) + "-" + std::to_string(count.fetch_add(1)));
  fs::remove_all(Root);
  Sysfs = Root / "sys";
  Dev = Root / "dev";
  Udev = Root / "run" / "udev";
  fs::create_directories(Sysfs / "block");
  fs::create_directories(Dev / "disk" / "by-label");
  fs::create_directories(Udev / "data");
  MountInfo = Root / "mountinfo";
  WriteFile(MountInfo, "");
}

// The error_code overload keeps the destructor from throwing when removal fails.
TFakeDriveTree::~TFakeDriveTree() {
  std::error_code ignored;
  fs::remove_all(Root, ignored);
}

fs::path TFakeDriveTree::AddDisk(const std::string& name, const std::string& devicePath, const std::string& majorMinor,
                                 uint64_t sectors, bool removable,
                                 const std::map<std::string, std::string>& deviceAttributes) {
  const fs::path device = Sysfs / "devices" / devicePath;
  const fs::path folder = device / "block" / name;
  fs::create_directories(folder);
  WriteFile(folder / "dev", majorMinor + "\n");
  WriteFile(folder / "size", std::to_string(sectors) + "\n");
  WriteFile(folder / "removable", removable ? "1\n" : "0\n");
  WriteFile(folder / "uevent", Uevent(name, majorMinor, "disk"));
  // The device's files and the disk's "device" link exist only when attributes are given. "../.."
  // from devicePath/block/name leads back to the device folder.
  if (!deviceAttributes.empty()) {
    for (const auto& [attribute, value] : deviceAttributes) WriteFile(device / attribute, value + "\n");
    fs::create_directory_symlink("../..", folder / "device");
  }
  // The kernel's links are relative, so the tree can sit anywhere.
  fs::create_directory_symlink(fs::path("..") / "devices" / devicePath / "block" / name, Sysfs / "block" / name);
  DiskFolders[name] = folder;
  return folder;
}

void TFakeDriveTree::AddPartition(const std::string& disk, const std::string& name, const std::string& majorMinor,
                                  uint64_t sectors) {
  // at throws std::out_of_range for a disk that AddDisk never added.
  const fs::path folder = DiskFolders.at(disk) / name;
  // The number is the name's trailing digits: "sdb1" gives 1 and "nvme0n1p2" gives 2.
  WriteFile(folder / "partition", name.substr(name.find_last_not_of("0123456789") + 1) + "\n");
  WriteFile(folder / "dev", majorMinor + "\n");
  WriteFile(folder / "size", std::to_string(sectors) + "\n");
  WriteFile(folder / "uevent", Uevent(name, majorMinor, "partition"));
}

void TFakeDriveTree::AddUdevRecord(const std::string& majorMinor, const std::vector<std::string>& properties) {
  // Fixed I: and G: lines come before the E: properties, in a file named b plus major:minor, such
  // as data/b8:16.
  std::string text = "I:1234567\nG:systemd\n";
  for (const std::string& property : properties) text += "E:" + property + "\n";
  WriteFile(Udev / "data" / ("b" + majorMinor), text);
}

void TFakeDriveTree::AddLabelLink(const std::string& linkName, const std::string& name) {
  // The link sits two folders below Dev, so ../../name resolves to Dev/name.
  fs::create_symlink(fs::path("..") / ".." / name, Dev / "disk" / "by-label" / linkName);
}

void TFakeDriveTree::WriteAttribute(const std::string& name, const std::string& attribute, const std::string& value) {
  WriteFile(Sysfs / "block" / name / attribute, value + "\n");
}

void TFakeDriveTree::AddDeviceNode(const std::string& name, unsigned mode) {
  WriteFile(Dev / name, "");
  // The given bits replace the file's permissions.
  fs::permissions(Dev / name, static_cast<fs::perms>(mode));
}

void TFakeDriveTree::WriteMountInfo(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteFile(MountInfo, text);
}

}  // namespace fennolux::test
