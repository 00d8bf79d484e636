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
  fs::path Root = fs::temp_directory_path() / ("fennolux-sysfs-" + std::to_string(::getpid()));
  TFakeSysfs() {
    const fs::path disk = Root / "devices" / "usb1" / "block" / "sdb";
    fs::create_directories(disk / "sdb1");
    fs::create_directories(disk / "sdb2");
    fs::create_directories(Root / "devices" / "pci" / "block" / "sda" / "sda1");
    fs::create_directories(Root / "dev" / "block");
    std::ofstream(disk / "dev") << "8:16\n";
    std::ofstream(disk / "sdb1" / "partition") << "1\n";
    std::ofstream(disk / "sdb2" / "partition") << "2\n";
    std::ofstream(Root / "devices" / "pci" / "block" / "sda" / "dev") << "8:0\n";
    std::ofstream(Root / "devices" / "pci" / "block" / "sda" / "sda1" / "partition") << "1\n";
    fs::create_directory_symlink(disk, Root / "dev" / "block" / "8:16");
    fs::create_directory_symlink(disk / "sdb1", Root / "dev" / "block" / "8:17");
    fs::create_directory_symlink(disk / "sdb2", Root / "dev" / "block" / "8:18");
    fs::create_directory_symlink(Root / "devices" / "pci" / "block" / "sda" / "sda1", Root / "dev" / "block" / "8:1");
  }
  ~TFakeSysfs() { fs::remove_all(Root); }
};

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
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(DeviceLiesOn(c.Output, c.Source, sysfs.Root), c.LiesOn)
        << major(c.Output) << ":" << minor(c.Output) << " on " << major(c.Source) << ":" << minor(c.Source);
  }
}

TEST(DriveUnit, AnImageFileIsNeverItsOwnOutputDevice) {
  const fs::path image = fs::temp_directory_path() / ("fennolux-image-" + std::to_string(::getpid()));
  std::ofstream(image) << "x";
  EXPECT_FALSE(OutputIsOnSource(image.string(), fs::temp_directory_path()));
  fs::remove(image);
}

}  // namespace
}  // namespace fennolux
