// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/DriveUnit.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out for a card reader with two partitions.
struct TFakeSysfs {
  // Naming the tree after the process id keeps concurrently running test binaries out of each
  // other's folders; the destructor removes it again.
  fs::path Root = fs::temp_directory_path() / ("fennolux-sysfs-" + std::to_string(::getpid()));
  TFakeSysfs() {
    const fs::path disk = Root / "devices" / "usb1" / "block" / "sdb";
    fs::create_directories(disk / "sdb1");
    fs::create_directories(disk / "sdb2");
    fs::create_directories(Root / "devices" / "pci" / "block" / "sda" / "sda1");
    fs::create_directories(Root / "dev" / "block");
    // Each dev file holds the device's major:minor numbers with a trailing newline, as the kernel
    // writes it: sdb is 8:16 and its partitions 8:17 and 8:18.
    std::ofstream(disk / "dev") << "8:16\n";
    std::ofstream(disk / "sdb1" / "partition") << "1\n";
    std::ofstream(disk / "sdb1" / "dev") << "8:17\n";
    std::ofstream(disk / "sdb2" / "dev") << "8:18\n";
    std::ofstream(disk / "sdb2" / "partition") << "2\n";
    std::ofstream(Root / "devices" / "pci" / "block" / "sda" / "dev") << "8:0\n";
    std::ofstream(Root / "devices" / "pci" / "block" / "sda" / "sda1" / "partition") << "1\n";
    // The dev/block entries link a major:minor name to its device folder, so a number can be
    // turned into a place in the tree.
    fs::create_directory_symlink(disk, Root / "dev" / "block" / "8:16");
    fs::create_directory_symlink(disk / "sdb1", Root / "dev" / "block" / "8:17");
    fs::create_directory_symlink(disk / "sdb2", Root / "dev" / "block" / "8:18");
    fs::create_directory_symlink(Root / "devices" / "pci" / "block" / "sda" / "sda1", Root / "dev" / "block" / "8:1");
    // dm-0 (LUKS) on sdb1, and dm-1 (LVM) on dm-0.
    for (const char* dm : {"dm-0", "dm-1"}) fs::create_directories(Root / "devices" / "virtual" / "block" / dm / "slaves");
    std::ofstream(Root / "devices" / "virtual" / "block" / "dm-0" / "dev") << "254:0\n";
    std::ofstream(Root / "devices" / "virtual" / "block" / "dm-1" / "dev") << "254:1\n";
    // A slaves link puts dm-0 on top of sdb1, and the next one puts dm-1 on dm-0, giving a
    // two-level stack that ends on sdb's first partition.
    fs::create_directory_symlink(disk / "sdb1", Root / "devices" / "virtual" / "block" / "dm-0" / "slaves" / "sdb1");
    fs::create_directory_symlink(Root / "devices" / "virtual" / "block" / "dm-0",
                                 Root / "devices" / "virtual" / "block" / "dm-1" / "slaves" / "dm-0");
    fs::create_directory_symlink(Root / "devices" / "virtual" / "block" / "dm-0", Root / "dev" / "block" / "254:0");
    fs::create_directory_symlink(Root / "devices" / "virtual" / "block" / "dm-1", Root / "dev" / "block" / "254:1");
  }
  // remove_all deletes the symlinks themselves without following them, so the whole tree goes in
  // one call.
  ~TFakeSysfs() { fs::remove_all(Root); }
};

// Traced through the tree, 254:1 on 8:16 is true: dm-1's slave is dm-0, whose slave is sdb1, which
// sits under sdb. The same device on 8:18 is false, since sdb2 is in no slaves folder.
TEST(DriveUnit, RefusesOutputOnTheSourceOrOneOfItsPartitions) {
  TFakeSysfs sysfs;
  struct TCase {
    dev_t Output, Source;
    bool LiesOn;
  } cases[] = {
      {makedev(8, 16), makedev(8, 16), true},   // the same device
      {makedev(8, 17), makedev(8, 16), true},   // a partition of the disk being rescued
      {makedev(8, 18), makedev(8, 16), true},
      {makedev(8, 18), makedev(8, 17), false},  // a sibling partition is another drive
      {makedev(8, 1), makedev(8, 16), false},   // another disk
      {makedev(0, 45), makedev(8, 16), false},  // not a block device at all (tmpfs)
      {makedev(254, 0), makedev(8, 16), true},  // LUKS on a partition of the disk
      {makedev(254, 1), makedev(8, 16), true},  // LVM on LUKS on it
      {makedev(254, 1), makedev(8, 17), true},
      {makedev(254, 1), makedev(8, 18), false},
  };
  for (const TCase& c : cases) {
    // The streamed major:minor pair names the failing case, because the loop otherwise reports
    // only the values.
    EXPECT_EQ(DeviceLiesOn(c.Output, c.Source, sysfs.Root), c.LiesOn)
        << major(c.Output) << ":" << minor(c.Output) << " on " << major(c.Source) << ":" << minor(c.Source);
  }
}

TEST(DriveUnit, FindsTheDeviceBehindAFileSystemWithANumberOfItsOwn) {
  const fs::path table = fs::temp_directory_path() / ("fennolux-mountinfo-" + std::to_string(::getpid()));
  // In each mountinfo line the third field is the file system's device number, and the field after
  // the fs type that follows " - " is the mount source, which is what MountSourceOf returns.
  std::ofstream(table) << "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                          "35 22 0:35 / /home rw,relatime shared:5 master:1 - btrfs /dev/sdb1 rw,space_cache\n"
                          "40 22 0:45 / /tmp rw - tmpfs tmpfs rw\n";
  EXPECT_EQ(MountSourceOf(makedev(0, 35), table), "/dev/sdb1");
  EXPECT_EQ(MountSourceOf(makedev(0, 45), table), "tmpfs");
  // A number that no line carries yields an empty string rather than a failure.
  EXPECT_EQ(MountSourceOf(makedev(0, 99), table), "");
  fs::remove(table);
}

TEST(DriveUnit, AnImageFileIsNeverItsOwnOutputDevice) {
  const fs::path image = fs::temp_directory_path() / ("fennolux-image-" + std::to_string(::getpid()));
  std::ofstream(image) << "x";
  // The image is a regular file, not a device, so it is never reported as lying on its source.
  EXPECT_FALSE(OutputIsOnSource(image.string(), fs::temp_directory_path()));
  fs::remove(image);
}

}  // namespace
}  // namespace fennolux
