// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/linux/VolumeDevices.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out for a card reader with two partitions.
struct TFakeSysfs {
  // Root is made unique per process with the pid, so two test processes never share a tree; the
  // destructor removes it whole.
  fs::path Root = fs::temp_directory_path() / ("fennolux-sysfs-" + std::to_string(::getpid()));
  TFakeSysfs() {
    // Only the dev/block links and the files inside the folders they point at matter to the
    // lookups. The usb1 and pci levels just place each disk somewhere plausible.
    const fs::path disk = Root / "devices" / "usb1" / "block" / "sdb";
    fs::create_directories(disk / "sdb1");
    fs::create_directories(disk / "sdb2");
    fs::create_directories(Root / "devices" / "pci" / "block" / "sda" / "sda1");
    fs::create_directories(Root / "dev" / "block");
    // Each dev file holds "major:minor" plus a newline, as sysfs writes it. A partition file marks
    // its folder as a partition of the folder above it.
    std::ofstream(disk / "dev") << "8:16\n";
    std::ofstream(disk / "sdb1" / "partition") << "1\n";
    std::ofstream(disk / "sdb1" / "dev") << "8:17\n";
    std::ofstream(disk / "sdb2" / "dev") << "8:18\n";
    std::ofstream(disk / "sdb2" / "partition") << "2\n";
    std::ofstream(Root / "devices" / "pci" / "block" / "sda" / "dev") << "8:0\n";
    std::ofstream(Root / "devices" / "pci" / "block" / "sda" / "sda1" / "partition") << "1\n";
    // These links map a device number to its folder. sda (8:0) has no link of its own, so it is
    // reached only as the folder above sda1 (8:1).
    fs::create_directory_symlink(disk, Root / "dev" / "block" / "8:16");
    fs::create_directory_symlink(disk / "sdb1", Root / "dev" / "block" / "8:17");
    fs::create_directory_symlink(disk / "sdb2", Root / "dev" / "block" / "8:18");
    fs::create_directory_symlink(Root / "devices" / "pci" / "block" / "sda" / "sda1", Root / "dev" / "block" / "8:1");
    // dm-0 (LUKS) on sdb1, and dm-1 (LVM) on dm-0.
    for (const char* dm : {"dm-0", "dm-1"}) fs::create_directories(Root / "devices" / "virtual" / "block" / dm / "slaves");
    std::ofstream(Root / "devices" / "virtual" / "block" / "dm-0" / "dev") << "254:0\n";
    std::ofstream(Root / "devices" / "virtual" / "block" / "dm-1" / "dev") << "254:1\n";
    // A slaves link points from a mapped device to a device beneath it. dm-1 leads to dm-0, which
    // leads to sdb1, giving the two-level stack the 254:1 cases walk down.
    fs::create_directory_symlink(disk / "sdb1", Root / "devices" / "virtual" / "block" / "dm-0" / "slaves" / "sdb1");
    fs::create_directory_symlink(Root / "devices" / "virtual" / "block" / "dm-0",
                                 Root / "devices" / "virtual" / "block" / "dm-1" / "slaves" / "dm-0");
    fs::create_directory_symlink(Root / "devices" / "virtual" / "block" / "dm-0", Root / "dev" / "block" / "254:0");
    fs::create_directory_symlink(Root / "devices" / "virtual" / "block" / "dm-1", Root / "dev" / "block" / "254:1");
  }
  // remove_all deletes symlinks without following them; every target lies under Root anyway.
  ~TFakeSysfs() { fs::remove_all(Root); }
};

// Output lies on Source when it is Source itself, a partition folder under it, or a device stacked
// through slaves onto one of those.
TEST(VolumeDevices, RefusesOutputOnTheSourceOrOneOfItsPartitions) {
  TFakeSysfs sysfs;
  struct TCase {
    dev_t Output, Source;
    // Expected answer of DeviceLiesOn for this pair.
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
  // The failure message prints both numbers as major:minor, since the expectation alone does not
  // say which case failed.
  for (const TCase& c : cases) {
    // The third argument points the lookup at the fake tree instead of the real sysfs.
    EXPECT_EQ(DeviceLiesOn(c.Output, c.Source, sysfs.Root), c.LiesOn)
        << major(c.Output) << ":" << minor(c.Output) << " on " << major(c.Source) << ":" << minor(c.Source);
  }
}

// A file system such as btrfs or tmpfs reports a device number of major 0; MountSourceOf finds the
// mountinfo line with that number and returns its source word.
TEST(VolumeDevices, FindsTheDeviceBehindAFileSystemWithANumberOfItsOwn) {
  const fs::path table = fs::temp_directory_path() / ("fennolux-mountinfo-" + std::to_string(::getpid()));
  // The /home line carries two optional fields ("shared:5 master:1") before the "-" separator, so
  // the source must be found after the separator and the type, not at a fixed field index.
  std::ofstream(table) << "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                          "35 22 0:35 / /home rw,relatime shared:5 master:1 - btrfs /dev/sdb1 rw,space_cache\n"
                          "40 22 0:45 / /tmp rw - tmpfs tmpfs rw\n";
  // 0:35 matches the third field of the /home line, and the word after "btrfs" is returned.
  EXPECT_EQ(MountSourceOf(makedev(0, 35), table), "/dev/sdb1");
  EXPECT_EQ(MountSourceOf(makedev(0, 45), table), "tmpfs");
  // A number with no line in the table gives an empty string.
  EXPECT_EQ(MountSourceOf(makedev(0, 99), table), "");
  // The new ofstream truncates the file, so the table now holds only this line. \040 is the octal
  // escape mountinfo uses for a space, and the answer has it decoded.
  std::ofstream(table) << "50 22 0:50 / /media/c rw - fuse /home/me/My\\040Card.img rw,user_id=0\n";
  EXPECT_EQ(MountSourceOf(makedev(0, 50), table), "/home/me/My Card.img");
  fs::remove(table);
}

// A regular image file is not a block device, so an output in the folder that holds it is not
// reported as being on the source.
TEST(VolumeDevices, AnImageFileIsNeverItsOwnOutputDevice) {
  const fs::path image = fs::temp_directory_path() / ("fennolux-image-" + std::to_string(::getpid()));
  std::ofstream(image) << "x";
  EXPECT_FALSE(OutputIsOnSource(image.string(), fs::temp_directory_path()));
  fs::remove(image);
}

// Loop devices over image files: loop0 over card.img, loop1 over a hard link to it (another
// name, the same file), loop2 over other.img, loop3 over card.img with a partition loop3p1,
// and dm-5 (LUKS) on loop1. When the files' own file system has a real device number, the
// tree also holds it, as partition sdz1 of a disk sdz, so a loop device can be followed down
// to the disk its backing file lies on.
struct TFakeLoopSysfs {
  // The prefix differs from TFakeSysfs's, so the two fixtures never collide even within one
  // process.
  fs::path Root = fs::temp_directory_path() / ("fennolux-loops-" + std::to_string(::getpid()));
  fs::path Card = Root / "card.img";
  fs::path Other = Root / "other.img";
  // FilesDevice is filled in by the constructor from stat of card.img: the device number of the
  // file system the images live on.
  dev_t FilesDevice = 0;
  // FilesDisk is the number given to the fake disk sdz that stands for the drive holding that file
  // system.
  dev_t FilesDisk = makedev(240, 0);
  // FilesOnFakeDisk is true only when sdz and sdz1 were actually built; the checks after the
  // GTEST_SKIP depend on it.
  bool FilesOnFakeDisk = false;
  // Tables bundles the sysfs root and the mountinfo path; this fixture never writes the mountinfo
  // file.
  TDeviceTables Tables{Root / "sys", Root / "mountinfo"};

  // Device writes the folder's dev file and links dev/block/<major:minor> to it.
  // create_directories tolerates the dev/block folder already existing from an earlier call.
  void Device(const fs::path& folder, dev_t number) {
    fs::create_directories(folder);
    // major and minor are written in decimal, matching the link name built from the same number
    // below.
    std::ofstream(folder / "dev") << major(number) << ":" << minor(number) << "\n";
    fs::create_directories(Tables.Sysfs / "dev" / "block");
    fs::create_directory_symlink(folder, Tables.Sysfs / "dev" / "block" /
                                             (std::to_string(major(number)) + ":" + std::to_string(minor(number))));
  }
  // Loop adds loop/backing_file holding the backing path, the file the lookup follows from a loop
  // device to its image.
  void Loop(const fs::path& folder, dev_t number, const fs::path& backing) {
    Device(folder, number);
    fs::create_directories(folder / "loop");
    std::ofstream(folder / "loop" / "backing_file") << backing.string() << "\n";
  }
  TFakeLoopSysfs() {
    fs::create_directories(Root);
    std::ofstream(Card) << "card";
    std::ofstream(Other) << "other";
    // The hard link gives card.img a second name for the same file. loop1 is expected to count as
    // over the card, so comparing path strings alone cannot pass.
    fs::create_hard_link(Card, Root / "card-link.img");
    const fs::path block = Tables.Sysfs / "devices" / "virtual" / "block";
    Loop(block / "loop0", makedev(7, 0), Card);
    Loop(block / "loop1", makedev(7, 1), Root / "card-link.img");
    Loop(block / "loop2", makedev(7, 2), Other);
    Loop(block / "loop3", makedev(7, 3), Card);
    // loop3p1 (259:0) is a partition folder nested in loop3, the same layout as sdb1 under sdb.
    Device(block / "loop3" / "loop3p1", makedev(259, 0));
    std::ofstream(block / "loop3" / "loop3p1" / "partition") << "1\n";
    // dm-5's only slave is loop1, so reaching the card from dm-5 takes a slaves hop followed by a
    // backing-file hop through the hard link.
    Device(block / "dm-5", makedev(253, 5));
    fs::create_directories(block / "dm-5" / "slaves");
    fs::create_directory_symlink(block / "loop1", block / "dm-5" / "slaves" / "loop1");
    // The result of stat is not checked. On failure files stays zeroed, major is 0, and no fake
    // disk is built.
    struct stat files {};
    ::stat(Card.c_str(), &files);
    FilesDevice = files.st_dev;
    // The fake disk is built only for a real (non-zero) major that differs from 240:0 and from the
    // majors used above (7, 259, 253). Any of those could repeat a dev/block link name, and
    // create_directory_symlink throws on an existing name.
    if (major(FilesDevice) != 0 && FilesDevice != FilesDisk && major(FilesDevice) != 7 &&
        major(FilesDevice) != 259 && major(FilesDevice) != 253) {
      FilesOnFakeDisk = true;
      const fs::path disk = Tables.Sysfs / "devices" / "pci" / "block" / "sdz";
      Device(disk, FilesDisk);
      Device(disk / "sdz1", FilesDevice);
      std::ofstream(disk / "sdz1" / "partition") << "1\n";
    }
  }
  ~TFakeLoopSysfs() { fs::remove_all(Root); }
};

// BlockDevice is a stat with only the block-device type bits and st_rdev set, standing for a
// source that is a device rather than an image file.
struct stat BlockDevice(dev_t number) {
  struct stat info {};
  info.st_mode = S_IFBLK | 0600;
  info.st_rdev = number;
  return info;
}

// FileInfo records a failed stat as a non-fatal expectation and then returns the zeroed struct.
struct stat FileInfo(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// The source is given as a stat and the output as a device number. The result is compared with
// OnSource only, so Apart and CannotTell both count as "does not reach".
TEST(VolumeDevices, RefusesOutputOnALoopDeviceOverTheSourceFileWhateverItsName) {
  TFakeLoopSysfs sysfs;
  const struct stat card = FileInfo(sysfs.Card);
  const struct stat other = FileInfo(sysfs.Other);
  struct TCase {
    const char* What;
    struct stat Source;
    dev_t Output;
    bool Reaches;
  } cases[] = {
      {"image loop-mounted", card, makedev(7, 0), true},
      {"image mounted through a hard link's loop device", card, makedev(7, 1), true},
      {"image inside LUKS on its loop device", card, makedev(253, 5), true},
      {"image partition on its loop device", card, makedev(259, 0), true},
      {"another image's loop device", card, makedev(7, 2), false},
      {"other image, card's loop device", other, makedev(7, 0), false},
      {"loop source, second loop over the same file", BlockDevice(makedev(7, 0)), makedev(7, 1), true},
      {"loop source, LUKS on a second loop over the same file", BlockDevice(makedev(7, 0)), makedev(253, 5), true},
      {"loop partition source, loop over the same file", BlockDevice(makedev(259, 0)), makedev(7, 0), true},
      {"loop source, loop over another file", BlockDevice(makedev(7, 0)), makedev(7, 2), false},
      {"other loop source, card's loop device", BlockDevice(makedev(7, 2)), makedev(7, 0), false},
      {"no sysfs entry at all", BlockDevice(makedev(7, 0)), makedev(0, 99), false},
  };
  for (const TCase& c : cases) {
    // The case name is printed on failure, since several cases share the same numbers.
    EXPECT_EQ(OutputDeviceReachesSource(c.Output, c.Source, sysfs.Tables) == TSourceReach::OnSource, c.Reaches)
        << c.What;
  }
  // Everything below needs the sdz disk under the temporary files' file system.
  if (!sysfs.FilesOnFakeDisk) GTEST_SKIP() << "temporary files have no block device number to follow";
  // A loop device writes into the disk that holds its backing file.
  EXPECT_EQ(OutputDeviceReachesSource(makedev(7, 2), BlockDevice(sysfs.FilesDisk), sysfs.Tables), TSourceReach::OnSource);
  EXPECT_EQ(OutputDeviceReachesSource(makedev(7, 0), BlockDevice(sysfs.FilesDevice), sysfs.Tables), TSourceReach::OnSource);
  // 241:0 has no entry in the fake tree, and the expected answer for this pair is Apart rather
  // than CannotTell.
  EXPECT_EQ(OutputDeviceReachesSource(makedev(7, 0), BlockDevice(makedev(241, 0)), sysfs.Tables), TSourceReach::Apart);
}

// Where the files of this test live is, in a fake sysfs, a loop device over card.img, as if
// the folder were inside a loop mount of the card. Fake mount table lines then put
// overlays and FUSE mounts over that folder, over other places, or over nothing that can
// be followed, each with a device number of its own.
TEST(VolumeDevices, FollowsOverlaysAndFuseMountsDownToTheDriveTheyWriteInto) {
  // root holds the layer folders, both images, the fake sysfs and the mount table.
  const fs::path root = fs::temp_directory_path() / ("fennolux-layers-" + std::to_string(::getpid()));
  fs::create_directories(root / "upper");
  fs::create_directories(root / "work");
  // This folder name contains a space and appears in mountinfo as \040, so the overlay options
  // must be unescaped before the path is looked at.
  fs::create_directories(root / "up per");
  std::ofstream(root / "card.img") << "card";
  std::ofstream(root / "other.img") << "other";
  struct stat files {};
  ASSERT_EQ(::stat(root.c_str(), &files), 0);
  // loop0 is given the temporary folder's own device number below; with major 0 that number could
  // not stand for a block device.
  if (major(files.st_dev) == 0) {
    fs::remove_all(root);
    GTEST_SKIP() << "the temporary folder's file system has no block device number";
  }
  const TDeviceTables tables{root / "sys", root / "mountinfo"};
  const fs::path loop = tables.Sysfs / "devices" / "virtual" / "block" / "loop0";
  fs::create_directories(loop / "loop");
  fs::create_directories(tables.Sysfs / "dev" / "block");
  // Because loop0 carries the folder's st_dev and is backed by card.img, any path under root
  // resolves through dev/block to a loop device over the card.
  std::ofstream(loop / "dev") << major(files.st_dev) << ":" << minor(files.st_dev) << "\n";
  std::ofstream(loop / "loop" / "backing_file") << (root / "card.img").string() << "\n";
  fs::create_directory_symlink(loop, tables.Sysfs / "dev" / "block" /
                                         (std::to_string(major(files.st_dev)) + ":" + std::to_string(minor(files.st_dev))));
  // A real folder on tmpfs, for an overlay whose layers lie elsewhere.
  struct stat shm {};
  // The overlay with both folders in /dev/shm is checked only when /dev/shm exists and has major
  // 0, as tmpfs does.
  const bool haveShm = ::stat("/dev/shm", &shm) == 0 && major(shm.st_dev) == 0;
  const std::string r = root.string();
  // Each fake mount has a 0:2xx number of its own. Overlays are judged by their upperdir and
  // workdir and FUSE mounts by their source path; the last line gives /dev/shm its real number so
  // it can be found in the table.
  std::ofstream(tables.MountInfo)
      << "22 1 0:200 / /mnt/a rw - overlay overlay rw,lowerdir=/usr,upperdir=" << r << "/upper,workdir=" << r << "/work\n"
      << "23 1 0:201 / /mnt/b rw - overlay overlay rw,lowerdir=/usr,upperdir=" << r << "/up\\040per,workdir=/dev/shm\n"
      << "24 1 0:202 / /mnt/c rw - overlay overlay rw,lowerdir=/usr,upperdir=/dev/shm,workdir=" << r << "/work\n"
      << "25 1 0:203 / /mnt/d rw - overlay overlay rw,lowerdir=/usr,upperdir=/no/such/upper,workdir=/no/such/work\n"
      << "26 1 0:204 / /mnt/e rw - overlay overlay rw,lowerdir=/usr,upperdir=/dev/shm,workdir=/dev/shm\n"
      << "27 1 0:205 / /mnt/f rw - overlay overlay ro,lowerdir=" << r << "/upper:/usr\n"
      << "28 1 0:206 / /mnt/g rw - fuse " << r << "/card.img rw,user_id=0\n"
      << "29 1 0:207 / /mnt/h rw - fuse.fusefat fusefat rw,user_id=0\n"
      << "30 1 0:208 / /mnt/i rw - fuse.sshfs me@host:/photos rw,user_id=0\n"
      << "31 1 0:209 / /mnt/j rw - fuse card.img rw,user_id=0\n"
      << "32 1 0:210 / /mnt/k rw - fuse.bindfs " << r << "/upper rw,user_id=0\n"
      << "33 1 0:211 / /mnt/l rw - tmpfs tmpfs rw\n"
      << "34 1 0:212 / /mnt/m rw - tmpfs " << r << "/card.img rw\n"
      << "36 1 " << major(shm.st_dev) << ":" << minor(shm.st_dev) << " / /dev/shm rw - tmpfs tmpfs rw\n";
  // card and other are stats of real files under root; loopDevice stands for loop0 itself as a
  // rescue source.
  const struct stat card = FileInfo(root / "card.img");
  const struct stat other = FileInfo(root / "other.img");
  const struct stat loopDevice = BlockDevice(files.st_dev);
  // Reach is the exact three-way answer expected, unlike the earlier test that only checked for
  // OnSource.
  struct TCase {
    const char* What;
    struct stat Source;
    dev_t Output;
    TSourceReach Reach;
  } cases[] = {
      {"overlay whose upper folder is in the card's loop mount", card, makedev(0, 200), TSourceReach::OnSource},
      {"the same, rescuing the loop device", loopDevice, makedev(0, 200), TSourceReach::OnSource},
      {"overlay upper folder named with a space", card, makedev(0, 201), TSourceReach::OnSource},
      {"overlay with only its work folder in the loop mount", card, makedev(0, 202), TSourceReach::OnSource},
      {"overlay whose folders cannot be looked at", card, makedev(0, 203), TSourceReach::CannotTell},
      {"read-only overlay with the mount as a lower layer", card, makedev(0, 205), TSourceReach::Apart},
      {"FUSE on the card image (ntfs-3g)", card, makedev(0, 206), TSourceReach::OnSource},
      {"FUSE on the card image, rescuing another image", other, makedev(0, 206), TSourceReach::Apart},
      {"FUSE whose source is no path (fusefat)", card, makedev(0, 207), TSourceReach::CannotTell},
      {"FUSE on another computer's share", card, makedev(0, 208), TSourceReach::CannotTell},
      {"FUSE on a name relative to its own working folder", card, makedev(0, 209), TSourceReach::CannotTell},
      {"FUSE mirror of a folder in the loop mount", card, makedev(0, 210), TSourceReach::OnSource},
      {"tmpfs", card, makedev(0, 211), TSourceReach::Apart},
      {"tmpfs whose source word is the card's path", card, makedev(0, 212), TSourceReach::Apart},
      {"a file system missing from the mount table", card, makedev(0, 299), TSourceReach::CannotTell},
  };
  // Each pair is checked against the full three-way answer.
  for (const TCase& c : cases) {
    EXPECT_EQ(OutputDeviceReachesSource(c.Output, c.Source, tables), c.Reach) << c.What;
  }
  // Without a tmpfs /dev/shm, its folders might lie on a real drive and the answer would not be
  // Apart.
  if (haveShm) {
    EXPECT_EQ(OutputDeviceReachesSource(makedev(0, 204), card, tables), TSourceReach::Apart)
        << "overlay with both folders on tmpfs";
  }
  // Removes the fake sysfs and mount table together with the images.
  fs::remove_all(root);
}

}  // namespace
}  // namespace fennolux
