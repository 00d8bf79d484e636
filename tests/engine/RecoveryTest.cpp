// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/Recovery.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"

namespace fennolux {
namespace {

using test::Append;
using test::MakeNoise;
using test::MakePicture;

// The command line's way: posted calls run at once, on the worker.
struct TDirectObserver final : IRecoveryObserver {
  // Post runs each call at once on the calling thread, so every observer call has happened by the
  // time WaitFor returns and Finished can be checked right after it.
  void Post(std::function<void()> call) override { call(); }
  void ProgressChanged(const TProgressSnapshot&) override {}
  void ShowNotice(const TRunNotice&) override { ++Notices; }
  void RunFinished(const TRunReport& report) override { Finished.push_back(report); }
  int Notices = 0;
  std::vector<TRunReport> Finished;
};

// Each test gets a fresh output folder and a card of noise with two pictures in it, followed by
// more noise.
class RecoveryFace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Output);
    // The source file holds a single byte so that the run's path check finds it; the bytes
    // actually searched come from Card through the opener.
    std::ofstream(Source) << "x";
    Settings.Source = Source.string();
    Settings.OutputFolder = Output;
    // A 4096-byte block limit means the card, about 7500 noise bytes plus both pictures, is read
    // in several blocks rather than in one.
    Settings.BlockSizeLimit = 4096;
    std::vector<uint8_t> bytes = MakeNoise(3000, 1);
    Append(bytes, First);
    Append(bytes, MakeNoise(2500, 2));
    Append(bytes, Second);
    Append(bytes, MakeNoise(2000, 3));
    Card = std::make_shared<test::TMemoryVolume>(bytes);
    // OpenerCalls counts how often the run opens the source, so tests can tell whether it was
    // opened at all.
    Settings.VolumeOpener = test::MemoryVolumeOpener(Card, &OpenerCalls);
  }
  void TearDown() override { std::filesystem::remove_all(Work); }

  // The process id keeps test processes running side by side out of each other's folders; TearDown
  // removes the whole tree.
  std::filesystem::path Work = std::filesystem::temp_directory_path() / ("fennolux-face-" + std::to_string(::getpid()));
  std::filesystem::path Source = Work / "card.img";
  std::filesystem::path Output = Work / "out";
  std::vector<uint8_t> First = MakePicture({.EntropyBytes = 5000, .Seed = 7});
  std::vector<uint8_t> Second = MakePicture({.EntropyBytes = 6000, .Seed = 8});
  std::shared_ptr<test::TMemoryVolume> Card;
  int OpenerCalls = 0;
  TRecoverySettings Settings;
  TDirectObserver Observer;
};

TEST_F(RecoveryFace, ARunStartedWithItsSettingsSavesThePicturesAndReportsThemOnce) {
  Settings.RecordDigests = true;
  TRecovery run(Observer);
  run.Start(Settings);
  run.WaitFor();

  const TRunReport& report = run.Report();
  EXPECT_EQ(report.Outcome, TRunOutcome::Completed) << report.FailureReason;
  ASSERT_EQ(report.SavedPictures.size(), 2u);
  EXPECT_EQ(report.SavedPictures[0].Length, First.size());
  EXPECT_EQ(report.SavedPictures[1].Length, Second.size());
  // The digests were asked for in the settings.
  EXPECT_EQ(report.SavedPictures[0].Sha256Hex.size(), 64u);
  // The source is opened exactly once per run.
  EXPECT_EQ(OpenerCalls, 1);
  EXPECT_EQ(run.Snapshot().PicturesKept, 2u);
  ASSERT_EQ(Observer.Finished.size(), 1u);
  EXPECT_EQ(Observer.Finished[0].PicturesKept, 2u);
  // One run per object: a second start would race the first one's report.
  EXPECT_THROW(run.Start(Settings), std::logic_error);
}

TEST_F(RecoveryFace, TheRunAsksTheOutputReachItIsGivenWhetherTheFolderLiesOnTheSource) {
  struct TCase {
    TSourceReach Reach;
    TRunOutcome Outcome;
    TInputProblem Problem;
  };
  const TCase cases[] = {
      {TSourceReach::Apart, TRunOutcome::Completed, TInputProblem::None},
      {TSourceReach::OnSource, TRunOutcome::Failed, TInputProblem::OutputOnSource},
      {TSourceReach::CannotTell, TRunOutcome::Failed, TInputProblem::OutputDriveUnknown},
  };
  // Each case starts from an empty output folder and a zeroed opener count, so the refusal checks
  // see only that case's effects.
  for (const TCase& c : cases) {
    std::filesystem::remove_all(Output);
    std::filesystem::create_directories(Output);
    OpenerCalls = 0;
    std::string askedSource;
    std::filesystem::path askedFolder;
    // The callback records what it was asked and answers with the case's reach; it captures c by
    // reference, which holds because the run ends before the loop moves on.
    Settings.OutputReach = [&](const std::string& source, const std::filesystem::path& folder) {
      askedSource = source;
      askedFolder = folder;
      return c.Reach;
    };
    TRecovery run(Observer);
    run.Start(Settings);
    run.WaitFor();

    EXPECT_EQ(askedSource, Source.string());
    EXPECT_EQ(askedFolder, Output);
    EXPECT_EQ(run.Report().Outcome, c.Outcome) << run.Report().FailureReason;
    // The apart case only has to complete; the refusals are checked further.
    if (c.Problem == TInputProblem::None) continue;
    // Refused before the source is opened: nothing read, nothing saved.
    EXPECT_EQ(OpenerCalls, 0);
    EXPECT_TRUE(std::filesystem::is_empty(Output));
    EXPECT_EQ(run.Report().FailureReason, InputProblemMessage({c.Problem, Output.string(), 0}));
  }
}

TEST_F(RecoveryFace, AbortStopsTheRunAndItEndsAsStopped) {
  TRecovery run(Observer);
  // Stopped from within the first read, as a user's click lands while the run reads.
  Card->BeforeRead = [&run](test::TMemoryVolume&, uint64_t, size_t) { run.Abort(); };
  EXPECT_FALSE(run.AbortRequested());
  run.Start(Settings);
  run.WaitFor();
  EXPECT_TRUE(run.AbortRequested());
  EXPECT_TRUE(run.AbortFlag().load());
  EXPECT_EQ(run.Report().Outcome, TRunOutcome::Aborted) << run.Report().FailureReason;
  // The report shows the search stopped short of the card's full length.
  EXPECT_LT(run.Report().BytesSearched, Card->Bytes.size());
}

}  // namespace
}  // namespace fennolux
