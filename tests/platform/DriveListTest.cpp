// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/DriveListUnit.h"
#include "tests/support/FakeDriveTree.h"

namespace fennolux {
namespace {

using test::TFakeDriveTree;

// A USB host path inside the fake sysfs tree. The usb2 segment is what marks the bus as usb, as
// sdh shows even against udev.
const char* const UsbHost = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";

// One machine with every kind of block device the list has to sort out.
void BuildMachine(TFakeDriveTree& tree) {
  // A USB card reader with a camera's card in it: one partition, labelled.
  tree.AddDisk("sdb", UsbHost, "8:16", 15523840, true,
               {{"vendor", "Generic-"}, {"model", "SD/MMC          "}, {"type", "0"}});
  // Sizes are given in 512-byte sectors. For sdb, 15523840 × 512 = 7948206080 bytes, shown as 7.4
  // GiB; the partition's 15515648 sectors give 7944011776.
  tree.AddPartition("sdb", "sdb1", "8:17", 15515648);
  // udev records are keyed by major:minor, matching the numbers given to AddDisk and AddPartition.
  tree.AddUdevRecord("8:16", {"ID_BUS=usb", "ID_TYPE=disk"});
  tree.AddUdevRecord("8:17", {"ID_BUS=usb", "ID_FS_LABEL=CANON_DC", "ID_FS_LABEL_ENC=CANON_DC", "ID_FS_TYPE=vfat"});
  tree.AddLabelLink("CANON_DC", "sdb1");
  // A second reader on the same hub with no card: the kernel keeps the disk, of size 0.
  tree.AddDisk("sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "8:32", 0, true,
               {{"vendor", "Generic-"}, {"model", "Multi-Card"}, {"type", "0"}});
  // A USB stick, and a USB hard disk that says it is fixed.
  tree.AddDisk("sdd", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0", "8:48", 30031872, true,
               {{"vendor", "SanDisk "}, {"model", "Cruzer Blade"}, {"type", "0"}});
  // sde's removable flag is false. It still gets the USB icon, but its text says Local Disk and
  // removable-USB mode leaves it out.
  tree.AddDisk("sde", "pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host9/target9:0:0/9:0:0:0", "8:64", 1953458176, false,
               {{"vendor", "WD"}, {"model", "Elements 25A2"}, {"type", "0"}});
  // A removable disk on an old SCSI card that neither the device tree nor udev names a bus for.
  tree.AddDisk("sdf", "pci0000:00/0000:00:1e.0/0000:05:00.0/host10/target10:0:5/10:0:5:0", "8:80", 196608, true,
               {{"vendor", "IOMEGA"}, {"model", "ZIP 100"}, {"type", "0"}});
  // The SATA system disk: libata calls every vendor "ATA"; no udev records at all, the
  // labels only as links.
  tree.AddDisk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "8:0", 976773168, false,
               {{"vendor", "ATA     "}, {"model", "Samsung SSD 860 "}, {"type", "0"}});
  tree.AddPartition("sda", "sda1", "8:1", 1048576);
  tree.AddPartition("sda", "sda2", "8:2", 975722496);
  // The link name is escaped as udev writes it; the list shows the label as "Data Disk", with the
  // escape decoded.
  tree.AddLabelLink("Data\\x20Disk", "sda1");
  // An SD card in the laptop's PCI reader: the kernel leaves its removable flag off.
  tree.AddDisk("mmcblk0",
               "pci0000:00/0000:00:1c.0/0000:02:00.0/rtsx_pci_sdmmc.0/mmc_host/mmc0/mmc0:aaaa", "179:0", 31116288,
               false, {{"type", "SD"}, {"name", "SD16G"}});
  tree.AddPartition("mmcblk0", "mmcblk0p1", "179:1", 31108096);
  // The encoded value wins over ID_FS_LABEL: the list shows "NIKON D3500" with a space.
  tree.AddUdevRecord("179:1", {"ID_FS_LABEL=NIKON_D3500", "ID_FS_LABEL_ENC=NIKON\\x20D3500"});
  // An empty DVD writer on SATA.
  tree.AddDisk("sr0", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "11:0", 0, true,
               {{"vendor", "HL-DT-ST"}, {"model", "DVDRAM GUD0N"}, {"type", "5"}});
  // Loop devices: two bound to image files, one unbound; RAM disks; an unconnected NBD.
  tree.AddDisk("loop0", "virtual", "7:0", 0, false);
  tree.AddDisk("loop2", "virtual", "7:2", 131072, false);
  tree.WriteAttribute("loop2", "loop/backing_file", "/srv/images/card.img");
  tree.AddDisk("loop10", "virtual", "7:10", 2048, false);
  tree.WriteAttribute("loop10", "loop/backing_file", "/tmp/other image.img");
  tree.AddDisk("ram0", "virtual", "1:0", 8192, false);
  tree.AddDisk("zram0", "virtual", "252:0", 16777216, false);
  tree.AddDisk("nbd0", "virtual", "43:0", 0, false);
}

// Bundles the fake tree's four roots in the order TDriveRoots takes them: sysfs, dev, udev data,
// mount table.
TDriveRoots RootsOf(const TFakeDriveTree& tree) { return TDriveRoots{tree.Sysfs, tree.Dev, tree.Udev, tree.MountInfo}; }

// One expected row. The table below is aggregate-initialised, so it depends on this field order.
struct TExpectedDrive {
  const char* Path;
  bool Partition;
  const char* Text;
  uint64_t Size;
  bool Removable;
  const char* Bus;
  const char* Label;
  const char* Icon;
};

TEST(DriveList, ListsEveryDiskThenItsPartitionsWithWhatTellsThemApart) {
  TFakeDriveTree tree;
  BuildMachine(tree);
  // Drives are ordered by name, with numbers compared as numbers (loop2 before loop10), and each
  // disk is followed by its partitions. mmcblk0 is listed as removable on bus mmc although its
  // flag was off, sdf has no bus, and sdc and sr0 have size 0 and say no media.
  const TExpectedDrive expected[] = {
      {"/dev/loop2", false, "[loop2:] Local Disk (card.img, 64.0 MiB)", 67108864, false, "", "", "drive-harddisk"},
      {"/dev/loop10", false, "[loop10:] Local Disk (other image.img, 1.0 MiB)", 1048576, false, "", "", "drive-harddisk"},
      {"/dev/mmcblk0", false, "[mmcblk0:] Removable Disk (SD16G, 14.8 GiB)", 15931539456, true, "mmc", "", "media-flash"},
      {"/dev/mmcblk0p1", true, "[mmcblk0p1:] NIKON D3500 (SD16G, 14.8 GiB)", 15927345152, true, "mmc", "NIKON D3500",
       "media-flash"},
      {"/dev/sda", false, "[sda:] Local Disk (Samsung SSD 860, 465.8 GiB)", 500107862016, false, "ata", "", "drive-harddisk"},
      {"/dev/sda1", true, "[sda1:] Data Disk (Samsung SSD 860, 512.0 MiB)", 536870912, false, "ata", "Data Disk",
       "drive-harddisk"},
      {"/dev/sda2", true, "[sda2:] Local Disk (Samsung SSD 860, 465.3 GiB)", 499569917952, false, "ata", "",
       "drive-harddisk"},
      {"/dev/sdb", false, "[sdb:] Removable Disk (Generic- SD/MMC, 7.4 GiB)", 7948206080, true, "usb", "", "media-flash"},
      {"/dev/sdb1", true, "[sdb1:] CANON_DC (Generic- SD/MMC, 7.4 GiB)", 7944011776, true, "usb", "CANON_DC", "media-flash"},
      {"/dev/sdc", false, "[sdc:] Removable Disk (Generic- Multi-Card, no media)", 0, true, "usb", "",
       "drive-removable-media"},
      {"/dev/sdd", false, "[sdd:] Removable Disk (SanDisk Cruzer Blade, 14.3 GiB)", 15376318464, true, "usb", "",
       "drive-removable-media-usb"},
      {"/dev/sde", false, "[sde:] Local Disk (WD Elements 25A2, 931.5 GiB)", 1000170586112, false, "usb", "",
       "drive-removable-media-usb"},
      {"/dev/sdf", false, "[sdf:] Removable Disk (IOMEGA ZIP 100, 96.0 MiB)", 100663296, true, "", "", "drive-harddisk"},
      {"/dev/sr0", false, "[sr0:] CD Drive (HL-DT-ST DVDRAM GUD0N, no media)", 0, true, "ata", "", "drive-optical"},
  };
  std::vector<TDriveItem> drives;
  // true lists every kind of drive; false selects the removable-USB mode tested next.
  EnumerateDrives(drives, true, RootsOf(tree));
  ASSERT_EQ(drives.size(), std::size(expected));
  for (size_t i = 0; i < drives.size(); ++i) {
    const TDriveItem& drive = drives[i];
    const TExpectedDrive& want = expected[i];
    SCOPED_TRACE(want.Path);
    EXPECT_EQ(drive.Path, want.Path);
    EXPECT_EQ(drive.Text, want.Text);
    EXPECT_EQ(drive.Size, want.Size);
    EXPECT_EQ(drive.Removable, want.Removable);
    EXPECT_EQ(drive.Bus, want.Bus);
    EXPECT_EQ(drive.Label, want.Label);
    EXPECT_EQ(drive.Icon, want.Icon);
    EXPECT_EQ(drive.Partition, want.Partition);
  }
}

TEST(DriveList, RemovableUsbModeKeepsRemovableDrivesOnTheUsbBusOrOnNoKnownBus) {
  TFakeDriveTree tree;
  BuildMachine(tree);
  std::vector<TDriveItem> drives;
  // false keeps only removable drives whose bus is usb or unknown.
  EnumerateDrives(drives, false, RootsOf(tree));
  std::vector<std::string> paths;
  for (const TDriveItem& drive : drives) paths.push_back(drive.Path);
  // Not the SD slot on PCI (its own bus), the fixed USB disk, the DVD drive or the SATA disk.
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/sdb", "/dev/sdb1", "/dev/sdc", "/dev/sdd", "/dev/sdf"}));
}

TEST(DriveList, UdevBusCountsWhereTheDeviceTreeShowsNoUsbHost) {
  TFakeDriveTree tree;
  // A FireWire disk: udev names the bus, the device tree alone would not.
  tree.AddDisk("sdg", "pci0000:00/0000:00:1e.0/0000:06:00.0/fw1/fw1.0/host11/target11:0:0/11:0:0:0", "8:96", 2048,
               true, {{"vendor", "LaCie"}, {"model", "d2"}});
  // Only udev names this bus; the tree path holds no USB host.
  tree.AddUdevRecord("8:96", {"ID_BUS=ieee1394"});
  // udev saying "ata" does not hide a USB-SATA bridge: the device tree shows the USB host.
  tree.AddDisk("sdh", UsbHost, "8:112", 2048, true, {{"vendor", "JMicron"}, {"model", "Generic"}});
  tree.AddUdevRecord("8:112", {"ID_BUS=ata"});
  std::vector<TDriveItem> drives;
  EnumerateDrives(drives, true, RootsOf(tree));
  ASSERT_EQ(drives.size(), 2u);
  // Drives are ordered by name, so sdg comes first.
  EXPECT_EQ(drives[0].Bus, "ieee1394");
  EXPECT_EQ(drives[1].Bus, "usb");
  // The vector is reused, and its earlier contents are replaced, not appended to. Only sdh is
  // kept: sdg is removable but on ieee1394.
  EnumerateDrives(drives, false, RootsOf(tree));
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].Path, "/dev/sdh");
}

TEST(DriveList, TheWindowsLanguageReplacesTheKindNamesButNeverALabel) {
  TFakeDriveTree tree;
  BuildMachine(tree);
  std::vector<TDriveItem> drives;
  EnumerateDrives(drives, true, RootsOf(tree));
  // Returns "?" for any phrase it does not know, so a stray lookup would show up in the texts.
  const TDriveWording german = [](std::string_view english) -> std::string {
    if (english == "Removable Disk") return "Wechseldatentr\xC3\xA4ger";
    if (english == "Local Disk") return "Lokaler Datentr\xC3\xA4ger";
    if (english == "CD Drive") return "CD-Laufwerk";
    if (english == "no media") return "kein Medium";
    return "?";
  };
  std::vector<std::string> texts;
  for (const TDriveItem& drive : drives) {
    // One drive per kind: a fixed disk, a labelled partition, an empty removable reader and an
    // optical drive. The texts follow list order.
    if (drive.Name == "sdb1" || drive.Name == "sdc" || drive.Name == "sr0" || drive.Name == "sda") {
      texts.push_back(DriveText(drive, german));
    }
  }
  // CANON_DC stays as is, and the model and size parts are not translated.
  EXPECT_EQ(texts, (std::vector<std::string>{"[sda:] Lokaler Datentr\xC3\xA4ger (Samsung SSD 860, 465.8 GiB)",
                                             "[sdb1:] CANON_DC (Generic- SD/MMC, 7.4 GiB)",
                                             "[sdc:] Wechseldatentr\xC3\xA4ger (Generic- Multi-Card, kein Medium)",
                                             "[sr0:] CD-Laufwerk (HL-DT-ST DVDRAM GUD0N, kein Medium)"}));
}

// Collects the paths of drives whose given bool member is set, in list order.
std::vector<std::string> PathsWhere(const std::vector<TDriveItem>& drives, bool TDriveItem::*flag) {
  std::vector<std::string> paths;
  for (const TDriveItem& drive : drives) {
    if (drive.*flag) paths.push_back(drive.Path);
  }
  return paths;
}

TEST(DriveList, MarksTheDiskThatHoldsTheRunningSystemWithAllItsPartitions) {
  struct TCase {
    const char* What;
    std::vector<std::string> Mounts;
    std::vector<std::string> Marked;
  };
  // The disk and both its partitions are marked as a unit, whichever partition holds root.
  const std::vector<std::string> sda = {"/dev/sda", "/dev/sda1", "/dev/sda2"};
  // dm-0 sorts first and is marked along with the disk under it.
  const std::vector<std::string> mapped = {"/dev/dm-0", "/dev/sda", "/dev/sda1", "/dev/sda2"};
  // The mount lines use the kernel's mountinfo layout: major:minor in the third field, the mount
  // point in the fifth, and the source after the "-" separator.
  const TCase cases[] = {
      {"root on a partition",
       {"22 28 0:21 / /proc rw - proc proc rw", "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw",
        "30 28 8:17 / /media/card rw - vfat /dev/sdb1 rw"},
       sda},
      {"root on a whole SD card", {"28 1 179:0 / / rw - ext4 /dev/mmcblk0 rw"}, {"/dev/mmcblk0", "/dev/mmcblk0p1"}},
      {"root on LVM over a partition", {"28 1 254:0 / / rw - ext4 /dev/mapper/vg-root rw"}, mapped},
      {"btrfs on LUKS: the number is the file system's own, the source names the device",
       {"28 1 0:31 /@ / rw shared:1 - btrfs /dev/mapper/luks-root rw,subvol=/@"}, mapped},
      {"a later mount over / hides the first", {"28 1 8:2 / / rw - ext4 /dev/sda2 rw", "40 28 179:1 / / rw - ext4 /dev/mmcblk0p1 rw"},
       {"/dev/mmcblk0", "/dev/mmcblk0p1"}},
      {"a container's overlay names no disk", {"28 1 8:2 / / rw - ext4 /dev/sda2 rw", "40 28 0:40 / / rw - overlay overlay rw"}, {}},
      {"no mount table", {}, {}},
  };
  TFakeDriveTree tree;
  BuildMachine(tree);
  // dm-0 is a mapped device whose slaves entry points at sda2 (8:2). This ties both 254:0 and
  // /dev/mapper names to the SATA disk.
  tree.AddDisk("dm-0", "virtual", "254:0", 975722496, false);
  tree.WriteAttribute("dm-0", "slaves/sda2/dev", "8:2");
  std::filesystem::create_directories(tree.Dev / "mapper");
  // luks-root is a relative link to dm-0, so the btrfs case can only be resolved by following the
  // source path.
  std::filesystem::create_symlink("../dm-0", tree.Dev / "mapper" / "luks-root");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The same tree is reused; each case rewrites only the mount table before listing again.
    tree.WriteMountInfo(c.Mounts);
    std::vector<TDriveItem> drives;
    EnumerateDrives(drives, true, RootsOf(tree));
    EXPECT_EQ(PathsWhere(drives, &TDriveItem::SystemDisk), c.Marked);
    for (const TDriveItem& drive : drives) {
      // The system-disk marker text appears in exactly the drives flagged as system disk.
      EXPECT_EQ(drive.Text.find("\xE2\x80\x94 system disk") != std::string::npos, drive.SystemDisk) << drive.Text;
    }
  }
}

TEST(DriveList, MarksDrivesTheUserIsRefusedReadingAfterTheSystemDisk) {
  TFakeDriveTree tree;
  BuildMachine(tree);
  tree.WriteMountInfo({"28 1 8:2 / / rw - ext4 /dev/sda2 rw"});
  // Mode 0600 nodes cannot be read by the unprivileged reader, while 0644 can, so sdd is not
  // marked.
  tree.AddDeviceNode("sda2", 0600);
  tree.AddDeviceNode("sdb1", 0600);
  tree.AddDeviceNode("sdd", 0644);  // sdb has no node at all: nothing to ask a password for
  // Read as a user without privileges: a root process may read every node.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  // As root, the test forks and drops privileges in the child. Otherwise it lists in this process,
  // with child set to 0 so it takes the same branch.
  const bool asRoot = ::geteuid() == 0;
  const pid_t child = asRoot ? ::fork() : 0;
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In the child when forked, else in this process.
    if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::vector<TDriveItem> drives;
    EnumerateDrives(drives, true, RootsOf(tree));
    std::string report;
    for (const TDriveItem& drive : drives) {
      if (drive.NeedsPassword) report += drive.Path + "\n";
      if (drive.Name == "sda2") report += drive.Text + "\n";
    }
    // In the unforked case this write happens before anything reads the pipe, so the report must
    // fit in the pipe's buffer; it is only a few short lines.
    const bool written = ::write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
    // Only the forked child exits; exit code 4 means the report was not fully written.
    if (asRoot) ::_exit(written ? 0 : 4);
  }
  ::close(channel[1]);
  // The write end was closed just above, so once the child exits the read loop below reaches end
  // of file.
  if (child > 0) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string report;
  char buffer[4096];
  // Reads until end of file or an error.
  for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(count));
  ::close(channel[0]);
  // Only sda2 and sdb1 need a password. sda2's text lists the system-disk mark before the password
  // mark.
  EXPECT_EQ(report,
            "/dev/sda2\n[sda2:] Local Disk (Samsung SSD 860, 465.3 GiB) \xE2\x80\x94 system disk, needs password\n"
            "/dev/sdb1\n");
}

TEST(DriveList, NoSysfsGivesAnEmptyListAndClearsTheOldOne) {
  // Three stale items that must be cleared.
  std::vector<TDriveItem> drives(3);
  // With every root missing, the list comes back empty rather than keeping the old items.
  EnumerateDrives(drives, true, TDriveRoots{"/nonexistent/sys", "/nonexistent/dev", "/nonexistent/run/udev", "/nonexistent/mountinfo"});
  EXPECT_TRUE(drives.empty());
}

TEST(DriveList, ItemTextPutsTheBracketedNameFirstAndKeepsTheRestWithItsBlank) {
  const struct {
    const char* DisplayName;
    const char* Text;
  } cases[] = {
      {"Local Disk (C:)", "[C:] Local Disk "},
      {"Removable Disk (E:)", "[E:] Removable Disk "},
      {"CANON_DC (sdb1:)", "[sdb1:] CANON_DC "},
      {"(sdb1:)", "[sdb1:] "},
      // The kernel's name comes last; a label's own ":)" must not take its place.
      {"Holiday :) (sdb1:)", "[sdb1:] Holiday :) "},
      {"Holiday (1) (mmcblk0p1:)", "[mmcblk0p1:] Holiday (1) "},
      // Without a name in parentheses the display name is the text.
      {"Network", "Network"},
      {"Smile :)", "Smile :)"},
      {"", ""},
  };
  // For example, "CANON_DC (sdb1:)" gives "[sdb1:] CANON_DC ": the bracketed name goes first and
  // the text before it keeps its blank.
  for (const auto& c : cases) EXPECT_EQ(DriveItemText(c.DisplayName), c.Text) << c.DisplayName;
}

}  // namespace
}  // namespace fennolux
