// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/RunSetup.h"
#include "platform/SystemActionsUnit.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Records what the end of a run asked of the desktop, and answers as told.
struct TFakeSystem final : ISystemActions {
  // Each call is counted or recorded before the preset answer is returned, so a case can check
  // both what was asked and what was reported.
  bool PowerOff() override {
    ++PowerOffs;
    return PowerOffWorks;
  }
  bool OpenFolder(const fs::path& folder) override {
    Opened.push_back(folder);
    return OpenWorks;
  }
  bool PowerOffWorks = true;
  bool OpenWorks = true;
  int PowerOffs = 0;
  std::vector<fs::path> Opened;
};

// Works sets both fake answers at once. PowerOffs and Opened are how many times each desktop call
// was made. The first row wants both actions and gets one power-off and no folder. A failed run
// still opens the folder. An aborted run does nothing even with both wanted.
TEST(RunSetup, TheEndActionIsDoneOnceThroughTheDesktopAndAFailureIsTold) {
  struct TCase {
    const char* What;
    TRunOutcome Outcome;
    bool PowerOffWanted;
    bool OpenWanted;
    bool Works;
    TEndActionResult Result;
    int PowerOffs;
    size_t Opened;
  };
  const TCase cases[] = {
      {"power-off after a completed run", TRunOutcome::Completed, true, true, true, TEndActionResult::Done, 1, 0},
      {"power-off refused", TRunOutcome::Completed, true, false, false, TEndActionResult::PowerOffRefused, 1, 0},
      {"the folder shown", TRunOutcome::Completed, false, true, true, TEndActionResult::Done, 0, 1},
      {"no file manager", TRunOutcome::Failed, false, true, false, TEndActionResult::FolderNotOpened, 0, 1},
      {"nothing after a cancel", TRunOutcome::Aborted, true, true, true, TEndActionResult::NothingToDo, 0, 0},
      {"nothing asked for", TRunOutcome::Completed, false, false, true, TEndActionResult::NothingToDo, 0, 0},
  };
  for (const TCase& c : cases) {
    TRunReport report;
    report.Outcome = c.Outcome;
    report.PicturesKept = 3;
    TFakeSystem system;
    system.PowerOffWorks = system.OpenWorks = c.Works;
    // The output folder passed here must be the exact path the fake receives.
    EXPECT_EQ(PerformEndAction(report, c.PowerOffWanted, c.OpenWanted, "/media/out", system), c.Result) << c.What;
    EXPECT_EQ(system.PowerOffs, c.PowerOffs) << c.What;
    ASSERT_EQ(system.Opened.size(), c.Opened) << c.What;
    if (c.Opened != 0) EXPECT_EQ(system.Opened[0], "/media/out") << c.What;
  }
}

// Each test gets a work folder named by the process id, holding a 4096-byte image file and an
// empty output folder; TearDown removes it all.
class RunSetupFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Output);
    std::ofstream(Image) << std::string(4096, 'x');
  }
  void TearDown() override { fs::remove_all(Work); }
  fs::path Work = fs::temp_directory_path() / ("fennolux-setup-" + std::to_string(::getpid()));
  fs::path Image = Work / "card.img";
  fs::path Output = Work / "out";
};

struct TQuietObserver final : IRecoveryObserver {
  // Post runs the call at once on the calling thread, so whatever the run posts has happened
  // before the next statement.
  void Post(std::function<void()> call) override { call(); }
  void ProgressChanged(const TProgressSnapshot&) override {}
  void ShowNotice(const TRunNotice&) override {}
};

TEST_F(RunSetupFiles, ARequestWithoutAnOpenerGetsTheDeviceOpenerAndAnImageIsReadByPath) {
  TRunRequest request;
  request.Source = Image.string();
  request.OutputFolder = Output;
  request.FilterMode = KeepCameraPictures;
  request.BlockSizeLimit = 8192;
  request.RecordDigests = true;
  TQuietObserver observer;
  TRecovery run(observer);
  // The request has no opener, so RunSettingsFor must supply one; opening the image through it has
  // to report the file's 4096 bytes as ByteCount.
  const TRecoverySettings settings = RunSettingsFor(request, run);

  EXPECT_EQ(settings.Source, request.Source);
  EXPECT_EQ(settings.OutputFolder, Output);
  EXPECT_EQ(settings.FilterMode, KeepCameraPictures);
  EXPECT_EQ(settings.BlockSizeLimit, 8192);
  EXPECT_TRUE(settings.RecordDigests);
  // An image file must be readable by path; udisks opens block devices only.
  EXPECT_EQ(settings.SourceAccess, TSourceAccess::OpenByPath);
  ASSERT_TRUE(settings.VolumeOpener);
  TVolumeInfo info;
  EXPECT_EQ(settings.VolumeOpener(Image.string(), info), TOpenResult::Opened);
  EXPECT_EQ(info.ByteCount, 4096u);
  EXPECT_TRUE(CheckRequest(request).Passed());
}

TEST_F(RunSetupFiles, ARequestsOwnOpenerAndItsAccessAreWhatTheRunGetsAndWhatTheCheckUses) {
  int calls = 0;
  TRunRequest request;
  request.Source = (Work / "unreadable.img").string();
  request.OutputFolder = Output;
  request.VolumeOpener = [&calls](const std::string&, TVolumeInfo&) {
    ++calls;
    return TOpenResult::NoMedium;
  };
  request.SourceAccess = TSourceAccess::OpenerHasOwn;
  std::ofstream(request.Source) << "x";
  // The file exists, but its permissions are removed, so only an opener with its own access can
  // reach it.
  fs::permissions(request.Source, fs::perms::none);
  TQuietObserver observer;
  TRecovery run(observer);
  const TRecoverySettings settings = RunSettingsFor(request, run);

  EXPECT_EQ(settings.SourceAccess, TSourceAccess::OpenerHasOwn);
  TVolumeInfo info;
  EXPECT_EQ(settings.VolumeOpener(request.Source, info), TOpenResult::NoMedium);
  EXPECT_EQ(calls, 1);
  // The opener has its own way in, so the check does not ask to read the path.
  EXPECT_TRUE(CheckRequest(request).Passed());
  // Without the opener, the check must read the path itself and reports it unreadable. Root reads
  // whatever the permissions, so the expectation is skipped there.
  request.VolumeOpener = nullptr;
  if (::geteuid() != 0) EXPECT_EQ(CheckRequest(request).Problem, TInputProblem::SourceNotReadable);
}

}  // namespace
}  // namespace fennolux
