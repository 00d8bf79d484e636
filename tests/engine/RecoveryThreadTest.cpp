// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/RecoveryThreadUnit.h"
#include "metadata/Errors.h"
#include "metadata/ExifData.h"
#include "tests/support/JpegBuilder.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/TiffBuilder.h"

namespace fennolux {
namespace {

using test::Append;
using test::MakeNoise;
using test::MakePicture;

struct TRecordingObserver final : IRecoveryObserver {
  void Synchronize(const std::function<void()>& call) override { call(); }
  void UpdateRecoveryStatus(const std::string& text) override { Events.push_back("status " + text); }
  void ProgressChanged(long double progress) override { LastProgress = progress; }
  void CountChanged(uint32_t count) override {
    LastCount = count;
    if (OnCount) OnCount(count);
  }
  void ShowFailureReason(const std::string& reason) override { Events.push_back("reason " + reason); }
  void ShowNotice(const std::string& caption, const std::string& text) override {
    Events.push_back("notice " + caption + " " + text);
  }
  std::vector<std::string> Events;
  long double LastProgress = -1;
  uint32_t LastCount = 0;
  std::function<void(uint32_t)> OnCount;
};

struct TFakeSystem final : ISystemActions {
  bool PowerOff() override {
    ++PowerOffs;
    return true;
  }
  bool OpenFolder(const std::filesystem::path& folder) override {
    OpenedFolders.push_back(folder);
    return true;
  }
  int PowerOffs = 0;
  std::vector<std::filesystem::path> OpenedFolders;
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RecoveryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Output);
    Run.VolumeOpener = &test::TMemoryVolumes::Open;
    Run.SourceDrive = "card";
    Run.OutputFolder = Output;
    Run.BlockSizeLimit = 4096;
  }
  void TearDown() override {
    test::TMemoryVolumes::Clear();
    std::filesystem::remove_all(Output);
  }
  // A card: noise, then each picture after some more noise.
  std::shared_ptr<test::TMemoryVolume> Card(const std::vector<std::vector<uint8_t>>& pictures) {
    std::vector<uint8_t> bytes;
    uint32_t seed = 1;
    for (const auto& picture : pictures) {
      Append(bytes, MakeNoise(3000 + seed * 512, seed));
      Append(bytes, picture);
      ++seed;
    }
    Append(bytes, MakeNoise(2000, 99));
    auto volume = std::make_shared<test::TMemoryVolume>(bytes);
    test::TMemoryVolumes::Register("card", volume);
    return volume;
  }
  std::vector<std::vector<uint8_t>> Pictures(int count) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < count; ++i) pictures.push_back(MakePicture({.EntropyBytes = 5000u + i * 100u, .Seed = 100u + i}));
    return pictures;
  }

  std::filesystem::path Output =
      std::filesystem::temp_directory_path() / ("fennolux-run-" + std::to_string(::getpid()));
  TRecordingObserver Observer;
  TFakeSystem System;
  TRecoveryThread Run{Observer, System};
};

TEST_F(RecoveryRun, SavesEveryPictureUnderItsNumberAndOpensTheFolder) {
  const auto pictures = Pictures(12);
  Card(pictures);
  Run.Start();
  Run.WaitFor();

  EXPECT_EQ(Run.Outcome, TRunOutcome::Completed);
  ASSERT_EQ(Run.RestoredCount, 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ReadFile(Output / (std::to_string(i + 1) + ".jpg")), pictures[i]);
  EXPECT_EQ(Observer.Events.front(), "status Recovering...");
  EXPECT_EQ(Observer.Events.back(), "status Recovery completed");
  EXPECT_EQ(Observer.LastProgress, 100);
  EXPECT_EQ(Observer.LastCount, 12u);
  EXPECT_EQ(System.OpenedFolders, std::vector<std::filesystem::path>{Output});
  EXPECT_EQ(System.PowerOffs, 0);
}

TEST_F(RecoveryRun, KeepsExistingFilesAndTakesTheNextFreeNumbers) {
  std::ofstream(Output / "1.jpg") << "mine";
  std::ofstream(Output / "3.jpg") << "also mine";
  const auto pictures = Pictures(3);
  Card(pictures);
  Run.Execute();

  EXPECT_EQ(Run.RestoredCount, 3u);
  EXPECT_EQ(ReadFile(Output / "1.jpg"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(ReadFile(Output / "2.jpg"), pictures[0]);
  EXPECT_EQ(ReadFile(Output / "4.jpg"), pictures[1]);
  EXPECT_EQ(ReadFile(Output / "5.jpg"), pictures[2]);
}

TEST_F(RecoveryRun, ReadErrorsCostOnlyTheUnreadableBytes) {
  const auto pictures = Pictures(6);
  auto volume = Card(pictures);
  // One bad sector inside the second picture, and a dead stretch before the fourth.
  const auto find = [&](const std::vector<uint8_t>& picture) {
    return std::search(volume->Bytes.begin(), volume->Bytes.end(), picture.begin(), picture.end()) -
           volume->Bytes.begin();
  };
  const auto badSector = (find(pictures[1]) + 2000) / 512;
  volume->BadSectors.insert(badSector);
  for (auto s = (find(pictures[3]) - 2900) / 512; s < (find(pictures[3]) - 600) / 512; ++s) volume->BadSectors.insert(s);
  Run.Execute();

  EXPECT_EQ(Run.Outcome, TRunOutcome::Completed);
  ASSERT_EQ(Run.RestoredCount, 6u);
  for (int i : {0, 2, 3, 4, 5}) EXPECT_EQ(ReadFile(Output / (std::to_string(i + 1) + ".jpg")), pictures[i]);
  // Zeros are valid scan data: the picture with the bad sector comes back with a grey band.
  auto damaged = pictures[1];
  const auto sectorInPicture = static_cast<long>(badSector * 512 - find(pictures[1]));
  std::fill(damaged.begin() + sectorInPicture, damaged.begin() + sectorInPicture + 512, 0);
  EXPECT_EQ(ReadFile(Output / "2.jpg"), damaged);
  EXPECT_EQ(Run.UnreadableRanges.size(), 2u);
}

TEST_F(RecoveryRun, AnUnreadableLastSectorEndsAtTheSourcesLastByte) {
  // The geometry rounds 10,000 bytes up to 20 sectors; the zeros must stop at byte 10,000.
  auto volume = std::make_shared<test::TMemoryVolume>(MakeNoise(10'000, 4));
  volume->BadSectors.insert(19);
  test::TMemoryVolumes::Register("card", volume);
  Run.Execute();
  EXPECT_EQ(Run.Outcome, TRunOutcome::Completed);
  ASSERT_EQ(Run.UnreadableRanges.size(), 1u);
  EXPECT_EQ(Run.UnreadableRanges[0].Offset + Run.UnreadableRanges[0].Length, 10'000u);
  EXPECT_EQ(Run.BytesScanned, 10'000u);
}

TEST_F(RecoveryRun, AFailedSaveIsReportedAsAFailureWithItsReason) {
  Card(Pictures(3));
  const auto notAFolder = Output / "file";
  std::ofstream(notAFolder) << "x";
  Run.OutputFolder = notAFolder;
  Run.Execute();

  EXPECT_EQ(Run.Outcome, TRunOutcome::Failed);
  EXPECT_NE(Run.FailureReason.find("Not a directory"), std::string::npos) << Run.FailureReason;
  EXPECT_EQ(Observer.Events.back(), "reason " + Run.FailureReason);
  EXPECT_NE(std::find(Observer.Events.begin(), Observer.Events.end(), "status Recovery failed"), Observer.Events.end());
  EXPECT_TRUE(System.OpenedFolders.empty());
  EXPECT_EQ(System.PowerOffs, 0);
}

TEST_F(RecoveryRun, SourceThatCannotBeOpenedFailsWithTheNotice) {
  for (const std::string source : {"no-such-card", ""}) {
    Observer.Events.clear();
    Run.SourceDrive = source;
    Run.AbortRequested = false;
    Run.Execute();
    EXPECT_EQ(Run.Outcome, TRunOutcome::Failed);
    EXPECT_EQ(Observer.Events,
              (std::vector<std::string>{"status Recovering...", "status Operation aborted.", "status Recovery failed",
                                        "reason " + Run.FailureReason,
                                        "notice Important notice. Please check the disk. The drive cant be read!",
                                        "status Operation aborted."}));
  }
  EXPECT_TRUE(std::filesystem::is_empty(Output));
  EXPECT_TRUE(System.OpenedFolders.empty());
}

TEST_F(RecoveryRun, CancelStopsSavingAndAsksNothingOfTheDesktop) {
  Card(Pictures(5));
  Observer.OnCount = [&](uint32_t count) {
    if (count == 2) Run.AbortRequested = true;
  };
  Run.ShutdownWhenDone = true;
  Run.Execute();

  EXPECT_EQ(Run.Outcome, TRunOutcome::Aborted);
  EXPECT_EQ(Run.RestoredCount, 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Output), {}), 2);
  EXPECT_EQ(Observer.Events.back(), "status Operation aborted.");
  EXPECT_EQ(Observer.LastProgress, 0);
  EXPECT_EQ(System.PowerOffs, 0);
  EXPECT_TRUE(System.OpenedFolders.empty());
}

TEST_F(RecoveryRun, PowersOffInsteadOfOpeningTheFolderWhenAsked) {
  Card(Pictures(1));
  Observer.OnCount = [&](uint32_t) { Run.ShutdownWhenDone = true; };
  Run.Execute();
  EXPECT_EQ(Run.Outcome, TRunOutcome::Completed);
  EXPECT_EQ(System.PowerOffs, 1);
  EXPECT_TRUE(System.OpenedFolders.empty());
}

TEST_F(RecoveryRun, EachFilterModeKeepsExactlyThePicturesThatNameTheirOrigin) {
  using test::TTiffBuilder;
  const auto picture = [](auto fill) {
    TTiffBuilder tiff;
    fill(tiff);
    return test::TJpegBuilder::PictureWithExif(tiff.Build());
  };
  const auto canon = picture([](TTiffBuilder& t) { t.Directory().Ascii(271, "Canon"); });
  const auto emptyMake = picture([](TTiffBuilder& t) { t.Directory().Ascii(271, ""); });
  const auto spacesMake = picture([](TTiffBuilder& t) { t.Directory().Ascii(271, "   "); });
  const auto makeInExifOnly = picture([](TTiffBuilder& t) {
    auto& exif = t.SubDirectory().Ascii(271, "Nikon");
    t.Directory().Pointer(0x8769, exif);
  });
  const auto noMake = picture([](TTiffBuilder& t) { t.Directory().Shorts(274, {1}); });
  const auto gimp = picture([](TTiffBuilder& t) { t.Directory().Ascii(305, "GIMP 2.10"); });
  const auto both = picture([](TTiffBuilder& t) { t.Directory().Ascii(271, "Apple").Ascii(305, "17.1"); });
  const auto noExif = test::TJpegBuilder().Soi().Jfif().ScanAndEnd().Build();
  const std::vector<std::vector<uint8_t>> card{canon, emptyMake, spacesMake, makeInExifOnly, noMake, gimp, both, noExif};

  struct TCase {
    uint8_t Mode;
    std::vector<std::vector<uint8_t>> Kept;
  } cases[] = {
      {KeepEveryPicture, card},
      {KeepCameraPictures, {canon, both}},
      {KeepSoftwarePictures, {gimp, both}},
      {KeepCameraPictures | KeepSoftwarePictures, {canon, gimp, both}},
  };
  for (const TCase& c : cases) {
    std::filesystem::remove_all(Output);
    std::filesystem::create_directories(Output);
    Card(card);
    Run.FilterMode = c.Mode;
    Run.NextFileNumber = 1;
    Run.Execute();
    ASSERT_EQ(Run.Outcome, TRunOutcome::Completed) << Run.FailureReason;
    ASSERT_EQ(Run.RestoredCount, c.Kept.size()) << "mode " << int(c.Mode);
    for (size_t i = 0; i < c.Kept.size(); ++i) {
      EXPECT_EQ(ReadFile(Output / (std::to_string(i + 1) + ".jpg")), c.Kept[i]) << "mode " << int(c.Mode);
    }
  }
}

TEST_F(RecoveryRun, APictureTheProbeCannotFullyReadIsJudgedByWhatItRead) {
  // The EXIF block loads; after the scan header stands a table segment whose length runs
  // past the picture. The carver takes the picture whole, the probe's walk runs off its end.
  test::TTiffBuilder tiff;
  tiff.Directory().Ascii(271, "Canon");
  const auto damaged = test::TJpegBuilder()
                           .Soi()
                           .Exif(tiff.Build())
                           .Segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00})
                           .Raw({0xFF, 0xC4, 0x7F, 0xFE, 0x12, 0x34, 0xFF, 0xD9})
                           .Build();
  TExifData probe;
  EXPECT_THROW(probe.LoadFromJpeg(damaged), EReadError);
  const auto after = MakePicture({.Seed = 5});
  Card({damaged, after});
  Run.FilterMode = KeepCameraPictures;
  Run.Execute();
  EXPECT_EQ(Run.Outcome, TRunOutcome::Completed) << Run.FailureReason;
  ASSERT_EQ(Run.RestoredCount, 1u);
  EXPECT_EQ(ReadFile(Output / "1.jpg"), damaged);
}

}  // namespace
}  // namespace fennolux
