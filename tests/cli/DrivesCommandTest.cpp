// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/DrivesCommand.h"
#include "tests/support/FakeDriveTree.h"

namespace fennolux {
namespace {

// Builds a fake sysfs, /dev, udev and mountinfo tree and points the command's roots at it. Output
// and errors go to memory streams whose buffers open_memstream grows; TearDown closes the streams
// before freeing the buffers.
class DrivesCommand : public testing::Test {
 protected:
  void SetUp() override {
    // A USB card reader whose card has two partitions: one labelled in UTF-8, one in an
    // old 8-bit code page with quotes in it; a SATA disk and a bound loop device beside it.
    Tree.AddDisk("sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "8:16", 15523840,
                 true, {{"vendor", "Generic-"}, {"model", "SD/MMC"}});
    // Sizes are in 512-byte sectors: 7761920 × 512 = 3974103040 bytes (3.7 GiB), and the disk's
    // 15523840 × 512 = 7948206080 bytes (7.4 GiB), as the JSON test expects.
    Tree.AddPartition("sdb", "sdb1", "8:17", 7761920);
    Tree.AddPartition("sdb", "sdb2", "8:18", 7753728);
    // ID_FS_LABEL holds udev's underscored form; the labels the command prints come from the _ENC
    // value with its \x escapes.
    Tree.AddUdevRecord("8:17", {"ID_FS_LABEL=Caf__", "ID_FS_LABEL_ENC=Caf\\xc3\\xa9"});
    Tree.AddUdevRecord("8:18", {"ID_FS_LABEL=Caf___1_", "ID_FS_LABEL_ENC=Caf\\xe9\\x20\\x221\\x22"});
    Tree.AddDisk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "8:0", 976773168, false,
                 {{"vendor", "ATA"}, {"model", "Samsung SSD 860"}});
    Tree.AddDisk("loop2", "virtual", "7:2", 131072, false);
    // The loop device is described by the name of its backing file, card.img.
    Tree.WriteAttribute("loop2", "loop/backing_file", "/srv/card.img");
    Io.Roots = TDriveRoots{Tree.Sysfs, Tree.Dev, Tree.Udev, Tree.MountInfo};
    Io.Out = ::open_memstream(&OutText, &OutSize);
    Io.Err = ::open_memstream(&ErrText, &ErrSize);
  }
  void TearDown() override {
    std::fclose(Io.Out);
    std::fclose(Io.Err);
    std::free(OutText);
    std::free(ErrText);
  }
  // Runs the command and returns the lines it printed this time.
  std::vector<std::string> Run(const std::vector<std::string>& args) {
    // Out keeps everything printed across runs, so only the bytes past the earlier size belong to
    // this run. The fflush makes OutText and OutSize current.
    const size_t printedBefore = OutSize;
    ExitCode = RunDrivesCommand(args, Io);
    std::fflush(Io.Out);
    std::fflush(Io.Err);
    std::vector<std::string> lines;
    std::istringstream text(std::string(OutText + printedBefore, OutSize - printedBefore));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  test::TFakeDriveTree Tree;
  TDrivesCommandIo Io;
  char* OutText = nullptr;
  size_t OutSize = 0;
  char* ErrText = nullptr;
  size_t ErrSize = 0;
  int ExitCode = -1;
};

// The padding lines up the /dev column with the longest text, the 48-character sdb line. The sdb1
// text is 39 characters (9 spaces) and the sdb2 text is 43 (5 spaces), each counting its non-ASCII
// letter as one.
TEST_F(DrivesCommand, ListsTheWindowsTextsWithTheDevicePathsInAStraightColumn) {
  // "é" is one character in the column count, and so is the 8-bit byte that is not UTF-8.
  EXPECT_EQ(Run({}), (std::vector<std::string>{
                         "[sdb:] Removable Disk (Generic- SD/MMC, 7.4 GiB)  /dev/sdb",
                         "[sdb1:] Caf\xC3\xA9 (Generic- SD/MMC, 3.7 GiB)" + std::string(9, ' ') + "  /dev/sdb1",
                         "[sdb2:] Caf\xE9 \"1\" (Generic- SD/MMC, 3.7 GiB)" + std::string(5, ' ') + "  /dev/sdb2",
                     }));
  EXPECT_EQ(ExitCode, 0);
  // --all adds sda and loop2, which the default list leaves out here: five lines.
  EXPECT_EQ(Run({"--all"}).size(), 5u);
}

TEST_F(DrivesCommand, JsonGivesOneEscapedObjectPerDriveWithNullForWhatIsUnknown) {
  EXPECT_EQ(Run({"--json", "--all"}),
            (std::vector<std::string>{
                R"j({"path": "/dev/loop2", "text": "[loop2:] Local Disk (card.img, 64.0 MiB)", "size": 67108864, )j"
                R"j("removable": false, "bus": null, "label": null, "icon": "drive-harddisk"})j",
                R"j({"path": "/dev/sda", "text": "[sda:] Local Disk (Samsung SSD 860, 465.8 GiB)", )j"
                R"j("size": 500107862016, "removable": false, "bus": "ata", "label": null, "icon": "drive-harddisk"})j",
                R"j({"path": "/dev/sdb", "text": "[sdb:] Removable Disk (Generic- SD/MMC, 7.4 GiB)", )j"
                R"j("size": 7948206080, "removable": true, "bus": "usb", "label": null, "icon": "media-flash"})j",
                "{\"path\": \"/dev/sdb1\", \"text\": \"[sdb1:] Caf\xC3\xA9 (Generic- SD/MMC, 3.7 GiB)\", "
                "\"size\": 3974103040, \"removable\": true, \"bus\": \"usb\", \"label\": \"Caf\xC3\xA9\", "
                "\"icon\": \"media-flash\"}",
                R"j({"path": "/dev/sdb2", "text": "[sdb2:] Caf\u00e9 \"1\" (Generic- SD/MMC, 3.7 GiB)", )j"
                R"j("size": 3969908736, "removable": true, "bus": "usb", "label": "Caf\u00e9 \"1\"", )j"
                R"j("icon": "media-flash"})j",
            }));
  EXPECT_EQ(ExitCode, 0);
}

TEST_F(DrivesCommand, PrintsNoTerminalControlFromADevicesNameModelOrLabel) {
  // A loop device's file named by anyone, a model and a label as udev decodes them.
  Tree.AddDisk("loop3", "virtual", "7:3", 131072, false);
  // The backing file's name, the udev model and the label each carry escape, bell or other
  // non-printing characters.
  Tree.WriteAttribute("loop3", "loop/backing_file", "/tmp/\x1b[2J\x1b[Hcard\xE2\x80\xAEgmi.img");
  Tree.AddDisk("sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "8:32", 15523840, true,
               {{"vendor", "Evil"}, {"model", "Reader"}});
  Tree.AddUdevRecord("8:32", {"ID_MODEL_ENC=Reader\\x1b]0;owned\\x07", "ID_FS_LABEL_ENC=\\xe2\\x81\\xa6DCIM\\xc2\\x9b"});
  const std::vector<std::string> lines = Run({"--all"});
  ASSERT_FALSE(lines.empty());
  std::string printed;
  for (const std::string& line : lines) printed += line + "\n";
  EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
  EXPECT_EQ(printed.find('\x07'), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\xE2\x80\xAE"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\xE2\x81\xA6"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("\xC2\x9B"), std::string::npos) << printed;
  // Each removed character is replaced by a single '?', so the visible parts keep their places;
  // the multi-byte sequence between card and gmi becomes one '?'.
  EXPECT_NE(printed.find("?[2J?[Hcard?gmi.img"), std::string::npos) << printed;
}

TEST_F(DrivesCommand, SaysWhatToDoWhenNoDriveQualifiesAndRefusesUnknownArguments) {
  // With the removable disk gone, nothing qualifies: no lines, exit code 0, and a hint about
  // drives --all on the error stream. A positional argument is refused with exit code 2.
  std::filesystem::remove_all(Tree.Sysfs / "block" / "sdb");
  EXPECT_TRUE(Run({}).empty());
  EXPECT_EQ(ExitCode, 0);
  EXPECT_NE(std::string(ErrText, ErrSize).find("drives --all"), std::string::npos);
  EXPECT_TRUE(Run({"/dev/sdb"}).empty());
  EXPECT_EQ(ExitCode, 2);
}

}  // namespace
}  // namespace fennolux
