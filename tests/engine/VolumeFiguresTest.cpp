// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/DiscExtractorUnit.h"

namespace fennolux {
namespace {

// VolumeSize is cylinders × tracks × sectors × bytes, computed without wrapping. The block size is
// the limit rounded down to whole sectors, and PercentPerBlock = 100 / (VolumeSize / BlockSize);
// e.g. 8,225,280,000 / 52,428,800 = 156.884765625.
TEST(VolumeFigures, FollowTheGeometryWithoutWrapping) {
  struct TCase {
    // The second geometry field is 0 in every case here.
    TDiskGeometry Geometry;
    uint64_t VolumeSize;
    int64_t BlockSize;
    long double PercentPerBlock;
  } cases[] = {
      // 1,000 cylinders x 255 heads x 63 sectors x 512 bytes: past 32 bits.
      {{1000, 0, 255, 63, 512}, 8'225'280'000ull, 52'428'800, 100.0L / 156.884765625L},
      {{1000, 0, 255, 63, 4096}, 65'802'240'000ull, 52'428'800, 100.0L / (65'802'240'000.0L / 52'428'800)},
      {{1000, 0, 255, 63, 520}, 8'353'800'000ull, 52'428'480, 100.0L / (8'353'800'000.0L / 52'428'480)},
      // One sector per track and cylinder, as block devices and images are described.
      {{4096, 0, 1, 1, 512}, 2'097'152ull, 52'428'800, 100.0L / (2'097'152.0L / 52'428'800)},
  };
  // With 520-byte sectors the block is 100,824 whole sectors, 52,428,480 bytes, just under the
  // 52,428,800 that 512- and 4096-byte sectors divide evenly.
  for (const TCase& c : cases) {
    TVolumeFigures figures;
    ASSERT_TRUE(ComputeVolumeFigures(c.Geometry, DefaultBlockSizeLimit, figures));
    EXPECT_EQ(figures.VolumeSize, c.VolumeSize);
    EXPECT_EQ(figures.BlockSize, c.BlockSize);
    // This is an exact long double comparison, so the code must divide in long double the same way
    // as the expected values.
    EXPECT_EQ(figures.PercentPerBlock, c.PercentPerBlock);
  }
  // 100 / 156.884765625 ≈ 0.6374105 gives a readable check of the same figure; the return value is
  // ignored since the case above already passed.
  TVolumeFigures disk;
  ComputeVolumeFigures({1000, 0, 255, 63, 512}, DefaultBlockSizeLimit, disk);
  EXPECT_NEAR(static_cast<double>(disk.PercentPerBlock), 0.6374105, 1e-7);
}

// Zero bytes per sector, zero cylinders or zero tracks per cylinder each give a zero divisor and
// are refused.
TEST(VolumeFigures, RefuseGeometriesThatWouldDivideByZero) {
  TVolumeFigures figures;
  EXPECT_FALSE(ComputeVolumeFigures({1000, 0, 1, 1, 0}, DefaultBlockSizeLimit, figures));
  EXPECT_FALSE(ComputeVolumeFigures({0, 0, 1, 1, 512}, DefaultBlockSizeLimit, figures));
  EXPECT_FALSE(ComputeVolumeFigures({100, 0, 0, 1, 512}, DefaultBlockSizeLimit, figures));
}

// A limit of 4196 bytes holds 8 whole 512-byte sectors, so BlockSize is 4096.
TEST(VolumeFigures, SmallLimitsRoundDownToWholeSectors) {
  TVolumeFigures figures;
  ASSERT_TRUE(ComputeVolumeFigures({100, 0, 1, 1, 512}, 4096 + 100, figures));
  EXPECT_EQ(figures.BlockSize, 4096);
}

// Folder is per-process under the temp directory, created before and deleted after each test.
class OpenVolumeTest : public ::testing::Test {
 protected:
  std::filesystem::path Folder = std::filesystem::temp_directory_path() /
                                 ("fennolux-open-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(Folder); }
  void TearDown() override { std::filesystem::remove_all(Folder); }
};

// A 1000-byte file counts as two 512-byte sectors, rounded up, described as 2 cylinders of one
// sector each.
TEST_F(OpenVolumeTest, ImageFileCountsAsSectorsRoundedUp) {
  const auto image = Folder / "card.img";
  std::ofstream(image) << std::string(1000, 'x');
  TVolumeInfo info;
  ASSERT_EQ(OpenVolume(image.string(), info), TOpenResult::Opened);
  EXPECT_EQ(info.Geometry.BytesPerSector, 512u);
  EXPECT_EQ(info.Geometry.Cylinders, 2);
  EXPECT_EQ(info.Geometry.TracksPerCylinder * info.Geometry.SectorsPerTrack, 1u);
  uint8_t buffer[2000];
  // ReadAt returns the bytes actually read: the 1000 the file holds even though the buffer has
  // room for 2000, and 0 at the end.
  EXPECT_EQ(info.VolumeHandle->ReadAt(0, buffer), 1000u);
  EXPECT_EQ(info.VolumeHandle->ReadAt(1000, buffer), 0u);
}

// A path that cannot be opened gives OpenFailed. Something that opens but holds no bytes to read
// (an empty file, a folder, /dev/null) gives NoMedium, and every failure leaves a non-zero
// OsError.
TEST_F(OpenVolumeTest, ResultCodesSayWhatIsWrong) {
  const auto empty = Folder / "empty.img";
  // Constructing and at once destroying the stream leaves an empty file behind.
  std::ofstream{empty};
  struct TCase {
    std::string Source;
    TOpenResult Expected;
  } cases[] = {
      {(Folder / "missing.img").string(), TOpenResult::OpenFailed},
      {"", TOpenResult::OpenFailed},
      {empty.string(), TOpenResult::NoMedium},
      {Folder.string(), TOpenResult::NoMedium},
      {"/dev/null", TOpenResult::NoMedium},
  };
  for (const TCase& c : cases) {
    TVolumeInfo info;
    EXPECT_EQ(OpenVolume(c.Source, info), c.Expected) << c.Source;
    EXPECT_NE(info.OsError, 0) << c.Source;
  }
}

#ifndef _WIN32  // the descriptor flags are the POSIX volume's
// The check scans /proc/self/fd for descriptors linked to the image and requires every one to have
// read-only access, and at least one to exist.
TEST_F(OpenVolumeTest, VolumeIsOpenedReadOnly) {
  const auto image = Folder / "card.img";
  std::ofstream(image) << std::string(512, 'x');
  TVolumeInfo info;
  ASSERT_EQ(OpenVolume(image.string(), info), TOpenResult::Opened);
  // The descriptor behind the volume must refuse writes: look for it among ours.
  bool foundReadOnly = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error_code form keeps an entry whose link cannot be read from throwing; such an entry
    // simply does not match.
    if (std::filesystem::read_symlink(entry.path(), error) != image) continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    foundReadOnly = true;
  }
  EXPECT_TRUE(foundReadOnly);
}
#endif

#ifndef _WIN32  // FIFOs and descriptor flags are POSIX
// OpenVolumeFromDescriptor takes the descriptor over whatever the outcome: it keeps it on success
// and closes it on every refusal.
TEST_F(OpenVolumeTest, ADescriptorFromElsewhereIsCheckedLikeAPathAndAlwaysTakenOver) {
  const auto image = Folder / "card.img";
  std::ofstream(image) << std::string(1000, 'x');
  const auto fifo = Folder / "pipe";
  // The FIFO is opened with O_NONBLOCK below so open does not wait for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct TCase {
    const char* What;
    int Fd;
    TOpenResult Expected;
  } cases[] = {
      {"read-only image", ::open(image.c_str(), O_RDONLY | O_CLOEXEC), TOpenResult::Opened},
      // Whoever opened it, the rescue never holds a descriptor that could write to the card.
      {"image open for writing", ::open(image.c_str(), O_RDWR | O_CLOEXEC), TOpenResult::OpenFailed},
      {"FIFO", ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), TOpenResult::NoMedium},
      {"no descriptor", -1, TOpenResult::OpenFailed},
  };
  // A descriptor opened for writing is refused even though it points at a readable image.
  for (const TCase& c : cases) {
    TVolumeInfo info;
    EXPECT_EQ(OpenVolumeFromDescriptor(c.Fd, info), c.Expected) << c.What;
    if (c.Expected == TOpenResult::Opened) {
      EXPECT_EQ(info.ByteCount, 1000u);
      EXPECT_EQ(info.Geometry.Cylinders, 2);
      uint8_t buffer[2000];
      EXPECT_EQ(info.VolumeHandle->ReadAt(0, buffer), 1000u);
    } else {
      // A refusal leaves no volume handle and a non-zero OsError.
      EXPECT_NE(info.OsError, 0) << c.What;
      EXPECT_EQ(info.VolumeHandle, nullptr) << c.What;
      // Taken over on every path: a refused descriptor is closed, not leaked.
      if (c.Fd >= 0) {
        // F_GETFD returns -1 on a descriptor that is no longer open, showing the function closed
        // the refused one.
        EXPECT_EQ(::fcntl(c.Fd, F_GETFD), -1) << c.What;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace fennolux
