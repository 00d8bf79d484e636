// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <numeric>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/support/TimeZone.h"
#include "common/ErrorNumbers.h"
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

// Records what a front end is told. Direct: posted calls run at once on the worker, as the
// command line runs them. Queued: they wait until the test runs them, as a window's event
// loop would, possibly long after.
struct TRecordingObserver final : IRecoveryObserver {
  void Post(std::function<void()> call) override {
    if (!Queued) {
      call();
      return;
    }
    std::lock_guard guard(QueueLock);
    Queue.push_back(std::move(call));
  }
  // Runs the queued calls on the test's thread, as the window's event loop would.
  void RunQueued() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard guard(QueueLock);
        if (Queue.empty()) return;
        call = std::move(Queue.front());
        Queue.pop_front();
      }
      call();
    }
  }
  size_t QueuedCalls() {
    std::lock_guard guard(QueueLock);
    return Queue.size();
  }

  void RunStarted() override {
    Events.push_back("started");
    Sequence.push_back("started");
  }
  void PictureSaved(const TPictureSavedEvent& picture) override {
    LastCount = picture.Number;
    Saved.push_back(picture);
    Sequence.push_back("saved " + std::to_string(picture.Number));
    if (OnCount) OnCount(picture.Number);
  }
  void ProgressChanged(const TProgressSnapshot& progress) override {
    LastProgress = progress;
    Sequence.push_back("progress");
  }
  void ShowNotice(const TRunNotice& notice) override {
    Events.push_back("notice " + notice.Caption + " " + notice.Text);
    Sequence.push_back(Events.back());
    NoticeDetails.push_back(notice.Detail);
  }
  void RunFinished(const TRunReport& report) override {
    Events.push_back("finished");
    Sequence.push_back("finished");
    Finished.push_back(report);
  }

  bool Queued = false;
  std::mutex QueueLock;
  std::deque<std::function<void()>> Queue;
  std::vector<std::string> Events;    // started, notices, finished
  std::vector<std::string> Sequence;  // every event, in order
  std::vector<TRunReport> Finished;
  std::vector<TPictureSavedEvent> Saved;
  std::vector<std::string> NoticeDetails;
  TProgressSnapshot LastProgress;
  uint32_t LastCount = 0;
  std::function<void(uint32_t)> OnCount;
};

// A big, slow drive: the scan is still going whenever a test looks.
struct TSlowVolume final : IVolume {
  static constexpr uint64_t Size = 1ull << 30;
  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t count = static_cast<size_t>(std::min<uint64_t>(buffer.size(), offset < Size ? Size - offset : 0));
    std::fill_n(buffer.begin(), count, uint8_t{0});
    return count;
  }
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

size_t FindIn(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
  return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) - bytes.begin());
}

class RecoveryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Output);
    // The run checks its source path like any other; the opener then hands out a memory volume.
    std::ofstream(Source) << "x";
    Run.SourceDrive = Source.string();
    Run.OutputFolder = Output;
    Run.BlockSizeLimit = 4096;
  }
  void TearDown() override { std::filesystem::remove_all(Work); }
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
    Run.VolumeOpener = test::MemoryVolumeOpener(volume, &OpenerCalls);
    return volume;
  }
  std::vector<std::vector<uint8_t>> Pictures(int count) {
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < count; ++i) pictures.push_back(MakePicture({.EntropyBytes = 5000u + i * 100u, .Seed = 100u + i}));
    return pictures;
  }

  std::filesystem::path Work = std::filesystem::temp_directory_path() / ("fennolux-run-" + std::to_string(::getpid()));
  std::filesystem::path Source = Work / "card.img";
  std::filesystem::path Output = Work / "out";
  int OpenerCalls = 0;
  TRecordingObserver Observer;
  TRecoveryThread Run{Observer};
};

TEST_F(RecoveryRun, SavesEveryPictureUnderItsNumberAndReportsWhereEachCameFrom) {
  const auto pictures = Pictures(12);
  auto volume = Card(pictures);
  Run.Start();
  Run.WaitFor();

  const TRunReport& report = Run.Report();
  EXPECT_EQ(report.Outcome, TRunOutcome::Completed);
  ASSERT_EQ(report.PicturesKept, 12u);
  ASSERT_EQ(report.SavedPictures.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const std::string name = std::to_string(i + 1) + ".jpg";
    EXPECT_EQ(ReadFile(Output / name), pictures[i]);
    EXPECT_EQ(report.SavedPictures[i].FileName, name);
    EXPECT_EQ(report.SavedPictures[i].SourceOffset, FindIn(volume->Bytes, pictures[i])) << name;
    EXPECT_EQ(report.SavedPictures[i].Length, pictures[i].size());
  }
  ASSERT_NE(volume->Bytes.size() % 512, 0u) << "a card of whole sectors hides a rounded size";
  EXPECT_EQ(report.BytesScanned, volume->Bytes.size());
  // The source's own size, not the geometry's whole sectors, and all of it searched.
  EXPECT_EQ(report.VolumeSize, volume->Bytes.size());
  EXPECT_EQ(report.BytesSearched, volume->Bytes.size());
  EXPECT_EQ(Observer.Events, (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(Observer.LastCount, 12u);
  // Every saved picture is told, with where it went and where it came from.
  ASSERT_EQ(Observer.Saved.size(), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(Observer.Saved[i].Path, Output / report.SavedPictures[i].FileName);
    EXPECT_EQ(Observer.Saved[i].SourceOffset, report.SavedPictures[i].SourceOffset);
    EXPECT_EQ(Observer.Saved[i].Length, report.SavedPictures[i].Length);
    EXPECT_EQ(Observer.Saved[i].Number, i + 1);
  }
  // The finished event comes last and carries the same report.
  ASSERT_EQ(Observer.Finished.size(), 1u);
  EXPECT_EQ(Observer.Sequence.back(), "finished");
  EXPECT_EQ(Observer.Finished[0].SavedPictures.size(), 12u);
  EXPECT_EQ(EndActionAfter(report, false, true), TEndAction::OpenFolder);
  EXPECT_EQ(EndActionAfter(report, false, false), TEndAction::None);
}

TEST_F(RecoveryRun, APictureWhoseStartMarkerWasWrittenSaysSo) {
  // An ICC profile first and the EXIF second: the picture is found by the EXIF identifier
  // and its file begins with FF D8 written over the last two bytes of the ICC segment.
  std::vector<uint8_t> icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  icc.resize(300, 0x41);
  const std::vector<uint8_t> secondSegment = test::TJpegBuilder()
                                                 .Soi()
                                                 .Segment(0xE2, icc)
                                                 .Exif({'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                                                 .ScanAndEnd()
                                                 .Build();
  const std::vector<uint8_t> whole = MakePicture({.Seed = 7});
  auto volume = Card({secondSegment, whole});
  Run.Start();
  Run.WaitFor();

  const TRunReport& report = Run.Report();
  ASSERT_EQ(report.SavedPictures.size(), 2u);
  const size_t exifAt = 4 + icc.size() + 2;
  const TSavedPicture& found = report.SavedPictures[0];
  EXPECT_EQ(found.SourceOffset, FindIn(volume->Bytes, secondSegment) + exifAt - 2);
  EXPECT_EQ(found.WrittenBytes, 2u);
  const std::vector<uint8_t> file = ReadFile(Output / found.FileName);
  ASSERT_EQ(file.size(), found.Length);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 2), (std::vector<uint8_t>{0xFF, 0xD8}));
  EXPECT_NE(std::vector<uint8_t>(volume->Bytes.begin() + static_cast<long>(found.SourceOffset),
                                 volume->Bytes.begin() + static_cast<long>(found.SourceOffset) + 2),
            (std::vector<uint8_t>{0xFF, 0xD8}));
  // Everything after the written bytes is the source's own, from where the report says.
  EXPECT_TRUE(std::equal(file.begin() + 2, file.end(), volume->Bytes.begin() + static_cast<long>(found.SourceOffset) + 2));
  EXPECT_EQ(report.SavedPictures[1].WrittenBytes, 0u);
  EXPECT_EQ(report.SavedPictures[1].SourceOffset, FindIn(volume->Bytes, whole));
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
  ASSERT_EQ(Run.Report().SavedPictures.size(), 3u);
  EXPECT_EQ(Run.Report().SavedPictures[1].FileName, "4.jpg");
}

TEST_F(RecoveryRun, ASecondRunIntoTheSameFolderSavesNoCopyOfAPictureAlreadyThere) {
  const auto pictures = Pictures(4);
  Card(pictures);
  Run.Execute();
  ASSERT_EQ(Run.RestoredCount, 4u);
  // The user deletes one, and the folder gains a file of another picture's size with other
  // bytes, and a FIFO with a picture's name that must never be opened.
  std::filesystem::remove(Output / "2.jpg");
  std::vector<uint8_t> sameSize = pictures[2];
  sameSize.back() ^= 0xFF;
  std::ofstream(Output / "mine.JPG", std::ios::binary).write(reinterpret_cast<const char*>(sameSize.data()),
                                                              static_cast<std::streamsize>(sameSize.size()));
#ifndef _WIN32  // Windows has no FIFOs by name
  ASSERT_EQ(::mkfifo((Output / "9.jpg").c_str(), 0600), 0);
#endif

  Observer.Saved.clear();
  Run.Execute();
  EXPECT_EQ(Run.Outcome, TRunOutcome::Completed);
  EXPECT_EQ(Run.RestoredCount, 1u);
  EXPECT_EQ(Run.Report().PicturesAlreadyThere, 3u);
  ASSERT_EQ(Observer.Saved.size(), 1u);
  EXPECT_EQ(ReadFile(Observer.Saved[0].Path), pictures[1]);

  // Asked not to, the run saves them all again.
  Run.SkipPicturesAlreadyThere = false;
  Run.Execute();
  EXPECT_EQ(Run.RestoredCount, 4u);
  EXPECT_EQ(Run.Report().PicturesAlreadyThere, 0u);
}

TEST_F(RecoveryRun, ReadErrorsCostOnlyTheUnreadableBytes) {
  const auto pictures = Pictures(6);
  auto volume = Card(pictures);
  // One bad sector inside the second picture, and a dead stretch before the fourth.
  const auto find = [&](const std::vector<uint8_t>& picture) { return static_cast<long>(FindIn(volume->Bytes, picture)); };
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
  EXPECT_EQ(Run.Report().UnreadableRanges.size(), 2u);
  EXPECT_EQ(Run.Report().UnreadableBytes(), 512u + (Run.UnreadableRanges[1].Length));
}

TEST_F(RecoveryRun, AnUnreadableLastSectorEndsAtTheSourcesLastByte) {
  // The geometry rounds 10,000 bytes up to 20 sectors; the zeros must stop at byte 10,000.
  auto volume = std::make_shared<test::TMemoryVolume>(MakeNoise(10'000, 4));
  volume->BadSectors.insert(19);
  Run.VolumeOpener = test::MemoryVolumeOpener(volume);
  Run.Execute();
  EXPECT_EQ(Run.Outcome, TRunOutcome::Completed);
  ASSERT_EQ(Run.UnreadableRanges.size(), 1u);
  EXPECT_EQ(Run.UnreadableRanges[0].Offset + Run.UnreadableRanges[0].Length, 10'000u);
  EXPECT_EQ(Run.Report().BytesScanned, 10'000u);
}

TEST_F(RecoveryRun, AFailureMidRunSaysWhatHappenedAndWhatToDo) {
  // Acts between two named pictures: each is named as soon as it is written.
  Run.PicturesPerBatch = 1;
  struct TCase {
    const char* What;
    int ReadError;          // errno the card's reads fail with from the second picture on; 0: none
    bool RemoveOutput;      // the output folder goes away after the first picture
    std::string Reason;
  } cases[] = {
      {"card pulled out", ENODEV, false,
       "The drive was removed while it was being read (read: No such device). Put it back and start again; "
       "the pictures saved so far are kept."},
      {"no medium any more", ENOMEDIUM, false, "The drive was removed while it was being read (read: No medium found)."},
      {"output folder gone", 0, true, "The output folder is no longer there (create "},
  };
  for (const TCase& c : cases) {
    std::filesystem::remove_all(Output);
    std::filesystem::create_directories(Output);
    Observer.Events.clear();
    const auto pictures = Pictures(3);
    auto volume = Card(pictures);
    if (c.ReadError != 0) {
      volume->FailureCode = c.ReadError;
      // From the middle of the second picture on: the first is whole in an earlier block.
      const uint64_t from = (FindIn(volume->Bytes, pictures[1]) + 2560) / 512;
      for (uint64_t s = from; s <= volume->Bytes.size() / 512; ++s) volume->BadSectors.insert(s);
    }
    Observer.OnCount = [&](uint32_t count) {
      if (count == 1 && c.RemoveOutput) std::filesystem::remove_all(Output);
    };
    Run.NextFileNumber = 1;
    Run.Execute();
    Observer.OnCount = nullptr;

    const TRunReport& report = Run.Report();
    EXPECT_EQ(report.Outcome, TRunOutcome::Failed) << c.What;
    EXPECT_EQ(report.PicturesKept, 1u) << c.What;
    EXPECT_EQ(report.FailureReason.rfind(c.Reason, 0), 0u) << c.What << ": " << report.FailureReason;
    EXPECT_NE(report.FailureReason.find("the pictures saved so far are kept."), std::string::npos) << c.What;
    EXPECT_EQ(Observer.Events.back(), "finished");
    EXPECT_EQ(Observer.Finished.back().FailureReason, report.FailureReason);
    // The picture saved before the failure is worth showing; power-off is for completed runs only.
    EXPECT_EQ(EndActionAfter(report, true, true), TEndAction::OpenFolder) << c.What;
    EXPECT_EQ(EndActionAfter(report, true, false), TEndAction::None) << c.What;
  }
}

TEST_F(RecoveryRun, ARunThatEndsEarlySaysHowFarItsSearchGot) {
  // Acts between two named pictures: each is named as soon as it is written.
  Run.PicturesPerBatch = 1;
  // With the default block the whole card is one read, read ahead before the search has
  // looked at much of it: the figure must follow the search, not the reading.
  struct TCase {
    const char* What;
    bool Stop;      // Ctrl-C once the second picture is saved; otherwise the output goes
                    // away after the first, and saving the second fails
  } cases[] = {{"stopped after the second picture", true}, {"failed on the second picture", false}};
  for (const TCase& c : cases) {
    std::filesystem::remove_all(Output);
    std::filesystem::create_directories(Output);
    const auto pictures = Pictures(8);
    auto volume = Card(pictures);
    Run.BlockSizeLimit = DefaultBlockSizeLimit;
    Run.AbortRequested = false;
    Run.NextFileNumber = 1;
    Observer.OnCount = [&](uint32_t count) {
      if (c.Stop && count == 2) Run.AbortRequested = true;
      if (!c.Stop && count == 1) std::filesystem::remove_all(Output);
    };
    Run.Execute();
    Observer.OnCount = nullptr;

    const TRunReport& report = Run.Report();
    EXPECT_EQ(report.Outcome, c.Stop ? TRunOutcome::Aborted : TRunOutcome::Failed) << c.What;
    const uint64_t second = FindIn(volume->Bytes, pictures[1]);
    // Stopped: judged up to the end of the picture it kept. Failed: the picture it could not
    // save was found, but the search got no further than its start.
    EXPECT_EQ(report.BytesSearched, c.Stop ? second + pictures[1].size() : second) << c.What;
    EXPECT_EQ(Run.Snapshot().BytesSearched, report.BytesSearched) << c.What;
    EXPECT_EQ(report.VolumeSize, volume->Bytes.size()) << c.What;
  }
}

TEST_F(RecoveryRun, SourceThatCannotBeOpenedFailsWithTheNotice) {
  struct TCase {
    TOpenResult Result;
    const char* Notice;
  } cases[] = {{TOpenResult::OpenFailed, TRecoveryThread::TextCantRead}, {TOpenResult::NoMedium, TRecoveryThread::TextNoDisk}};
  for (const TCase& c : cases) {
    Observer.Events.clear();
    Run.AbortRequested = false;
    Run.VolumeOpener = [&](const std::string& source, TVolumeInfo&) {
      EXPECT_EQ(source, Run.SourceDrive);
      return c.Result;
    };
    Run.Execute();
    EXPECT_EQ(Run.Outcome, TRunOutcome::Failed);
    EXPECT_EQ(Observer.Events, (std::vector<std::string>{"started", std::string("notice Important notice. ") + c.Notice,
                                                         "finished"}));
    // The notice carries the whole story, and the report ends failed with the same reason.
    EXPECT_EQ(Observer.NoticeDetails.back(), Run.FailureReason);
    EXPECT_EQ(Observer.Finished.back().Outcome, TRunOutcome::Failed);
    EXPECT_EQ(EndActionAfter(Run.Report(), true, true), TEndAction::None);
  }
  EXPECT_TRUE(std::filesystem::is_empty(Output));
}

#ifndef _WIN32  // Windows has no FIFOs by name
TEST_F(RecoveryRun, AFailedInputCheckFailsTheRunBeforeAnythingIsOpened) {
  const auto fifo = Work / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto file = Work / "file";
  std::ofstream(file) << "x";
  struct TCase {
    std::filesystem::path Source, Output;
    TInputProblem Problem;
  } cases[] = {
      {Work / "no-such-card", Output, TInputProblem::SourceMissing},
      {"", Output, TInputProblem::SourceMissing},
      // Opening a FIFO for reading would wait for a writer for ever.
      {fifo, Output, TInputProblem::SourceNotADrive},
      {Source, Work / "no-such-folder", TInputProblem::OutputMissing},
      {Source, file, TInputProblem::OutputNotFolder},
  };
  Card(Pictures(2));
  for (const TCase& c : cases) {
    Observer.Events.clear();
    Run.SourceDrive = c.Source.string();
    Run.OutputFolder = c.Output;
    Run.Execute();
    EXPECT_EQ(Run.Outcome, TRunOutcome::Failed) << c.Source << " " << c.Output;
    const TInputCheck check = CheckRunInputs(c.Source.string(), c.Output);
    EXPECT_EQ(check.Problem, c.Problem);
    EXPECT_EQ(Run.FailureReason, InputProblemMessage(check));
    EXPECT_EQ(Observer.Events, (std::vector<std::string>{"started", "finished"}));
    EXPECT_EQ(Observer.Finished.back().FailureReason, Run.FailureReason);
  }
  EXPECT_EQ(OpenerCalls, 0);
  EXPECT_TRUE(std::filesystem::is_empty(Output));
}
#endif

TEST_F(RecoveryRun, CancelStopsSavingAndAsksNothingOfTheDesktop) {
  // Acts between two named pictures: each is named as soon as it is written.
  Run.PicturesPerBatch = 1;
  Card(Pictures(5));
  Observer.OnCount = [&](uint32_t count) {
    if (count == 2) Run.AbortRequested = true;
  };
  Run.Execute();

  EXPECT_EQ(Run.Outcome, TRunOutcome::Aborted);
  EXPECT_EQ(Run.RestoredCount, 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Output), {}), 2);
  EXPECT_EQ(Observer.Events.back(), "finished");
  EXPECT_EQ(Observer.Finished.back().Outcome, TRunOutcome::Aborted);
  EXPECT_EQ(EndActionAfter(Run.Report(), true, true), TEndAction::None);
}

// Sees each picture the carver hands over before it is saved, and keeps it.
struct TWatchingFilter final : IOriginFilter {
  bool NamesOrigin(std::span<const uint8_t>, bool, bool) override {
    OnPicture();
    return true;
  }
  std::function<void()> OnPicture;
};

TEST_F(RecoveryRun, NamesPicturesABatchAtATimeInCardOrderAndNamesEveryOneWrittenHoweverTheRunEnds) {
  using namespace std::chrono_literals;
  struct TCase {
    const char* What;
    uint32_t PerBatch;
    std::chrono::milliseconds Wait;
    int StopAt;    // Ctrl-C while this picture (from 1) is handed over; 0: never
    int FailFrom;  // reads fail from the middle of this picture on; 0: never
    std::vector<size_t> NamedWhenFound;  // pictures named as each one is found
    TRunOutcome Outcome;
    size_t Kept;
  } cases[] = {
      {"one batch for the run", 256, 1h, 0, 0, {0, 0, 0, 0, 0}, TRunOutcome::Completed, 5},
      {"batches of two", 2, 1h, 0, 0, {0, 0, 2, 2, 4}, TRunOutcome::Completed, 5},
      {"a batch that waited too long", 256, 0ms, 0, 0, {0, 1, 2, 3, 4}, TRunOutcome::Completed, 5},
      {"cancelled", 256, 1h, 3, 0, {0, 0, 0}, TRunOutcome::Aborted, 3},
      {"failed", 256, 1h, 0, 4, {0, 0, 0}, TRunOutcome::Failed, 3},
  };
  const auto pictures = Pictures(5);
  TWatchingFilter filter;
  Run.OriginFilter = &filter;
  Run.FilterMode = KeepCameraPictures;
  for (const TCase& c : cases) {
    std::filesystem::remove_all(Output);
    std::filesystem::create_directories(Output);
    std::ofstream(Output / "2.jpg") << "mine";
    auto volume = Card(pictures);
    if (c.FailFrom != 0) {
      const uint64_t from = (FindIn(volume->Bytes, pictures[c.FailFrom - 1]) + 2560) / 512;
      for (uint64_t s = from; s <= volume->Bytes.size() / 512; ++s) volume->BadSectors.insert(s);
      volume->FailureCode = ENODEV;
    }
    Run.PicturesPerBatch = c.PerBatch;
    Run.BatchWait = c.Wait;
    // A flush of the output in the background after every picture, beside the naming.
    Run.FlushAheadBytes = 1;
    Run.AbortRequested = false;
    Run.NextFileNumber = 1;
    Observer.Saved.clear();
    std::vector<size_t> namedWhenFound;
    filter.OnPicture = [&] {
      // Every name in the folder but the one that was there before; unnamed files show none.
      namedWhenFound.push_back(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Output), {})) - 1);
      if (static_cast<int>(namedWhenFound.size()) == c.StopAt) Run.AbortRequested = true;
    };
    Run.Execute();

    EXPECT_EQ(Run.Outcome, c.Outcome) << c.What << ": " << Run.FailureReason;
#ifdef _WIN32
    // Windows cannot name a file written without one: each picture has its name at once.
    std::vector<size_t> namedAtOnce(c.NamedWhenFound.size());
    std::iota(namedAtOnce.begin(), namedAtOnce.end(), size_t{0});
    EXPECT_EQ(namedWhenFound, namedAtOnce) << c.What;
#else
    EXPECT_EQ(namedWhenFound, c.NamedWhenFound) << c.What;
#endif
    const TRunReport& report = Run.Report();
    EXPECT_EQ(report.PicturesKept, c.Kept) << c.What;
    ASSERT_EQ(report.SavedPictures.size(), c.Kept) << c.What;
    ASSERT_EQ(Observer.Saved.size(), c.Kept) << c.What;
    const char* names[] = {"1.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg"};
    for (size_t i = 0; i < c.Kept; ++i) {
      EXPECT_EQ(ReadFile(Output / names[i]), pictures[i]) << c.What << " " << names[i];
      EXPECT_EQ(report.SavedPictures[i].FileName, names[i]) << c.What;
      EXPECT_EQ(report.SavedPictures[i].SourceOffset, FindIn(volume->Bytes, pictures[i])) << c.What;
      EXPECT_EQ(Observer.Saved[i].Path, Output / names[i]) << c.What;
      EXPECT_EQ(Observer.Saved[i].Number, i + 1) << c.What;
    }
    EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(Output), {})), c.Kept + 1) << c.What;
    EXPECT_EQ(ReadFile(Output / "2.jpg"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'})) << c.What;
  }
}

TEST_F(RecoveryRun, TheSnapshotFollowsTheRunAsItGoes) {
  // Acts between two named pictures: each is named as soon as it is written.
  Run.PicturesPerBatch = 1;
  const auto pictures = Pictures(4);
  auto volume = Card(pictures);
  EXPECT_EQ(Run.Snapshot().BytesScanned, 0u);
  std::vector<TProgressSnapshot> seen;
  Observer.OnCount = [&](uint32_t count) {
    if (count == seen.size() + 1) seen.push_back(Run.Snapshot());
  };
  Run.Execute();
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].PicturesKept, i + 1);
    EXPECT_EQ(seen[i].VolumeSize, volume->Bytes.size());
    // The carver has read at least up to the end of the picture it just kept.
    EXPECT_GE(seen[i].BytesScanned, FindIn(volume->Bytes, pictures[i]) + pictures[i].size());
    EXPECT_LE(seen[i].BytesScanned, volume->Bytes.size());
    // The search, while the picture is being saved, stands at its start.
    EXPECT_EQ(seen[i].BytesSearched, FindIn(volume->Bytes, pictures[i]));
  }
  const TProgressSnapshot last = Run.Snapshot();
  EXPECT_EQ(last.BytesScanned, volume->Bytes.size());
  EXPECT_EQ(last.BytesSearched, volume->Bytes.size());
  EXPECT_EQ(last.PicturesKept, 4u);
  EXPECT_EQ(last.ElapsedSeconds, Run.Report().ElapsedSeconds);
}

TEST_F(RecoveryRun, NotificationsKeepTheirOrderAndNeverHoldTheWorkerUp) {
  // Nobody runs the queued calls until the run is over: a run that waited for its progress
  // or count calls would never finish.
  Observer.Queued = true;
  Card(Pictures(30));
  Run.Start();
  // Meanwhile the front end's thread reads snapshots, as a window's timer would.
  TProgressSnapshot before;
  for (int i = 0; i < 60'000 && !Run.WaitFor(std::chrono::milliseconds(1)); ++i) {
    const TProgressSnapshot now = Run.Snapshot();
    EXPECT_GE(now.BytesScanned, before.BytesScanned);
    EXPECT_GE(now.PicturesKept, before.PicturesKept);
    before = now;
  }
  ASSERT_TRUE(Run.WaitFor(std::chrono::seconds(0)));
  Run.WaitFor();
  // Thirty pictures and many blocks, yet one progress-and-count call at a time.
  EXPECT_LE(Observer.QueuedCalls(), 4u);
  Observer.RunQueued();

  const std::vector<std::string>& seq = Observer.Sequence;
  ASSERT_GE(seq.size(), 32u);
  EXPECT_EQ(seq.front(), "started");
  EXPECT_EQ(seq.back(), "finished");
  // Every picture told once, in the order of saving, progress between them, none after the end.
  uint32_t next = 1;
  for (auto at = seq.begin() + 1; at != seq.end() - 1; ++at) {
    if (*at == "progress") continue;
    EXPECT_EQ(*at, "saved " + std::to_string(next)) << "at " << (at - seq.begin());
    ++next;
  }
  EXPECT_EQ(next, 31u);
  EXPECT_EQ(Observer.LastProgress.PicturesKept, 30u);
}

TEST_F(RecoveryRun, DestroyingARunThatWaitsForTheFrontEndNeverHangs) {
  // The window is busy (its queue is not run) while its run is destroyed: first while the
  // worker waits for a notice to be read, then in the middle of a scan.
  struct TCase {
    const char* What;
    bool OpenFails;
    std::vector<std::string> Tail;  // the last calls once the queue finally runs
  } cases[] = {
      {"waiting for a notice", true, {"started", "finished"}},
      {"scanning", false, {"progress", "finished"}},
  };
  for (const TCase& c : cases) {
    TRecordingObserver observer;
    observer.Queued = true;
    auto run = std::make_unique<TRecoveryThread>(observer);
    run->SourceDrive = Source.string();
    run->OutputFolder = Output;
    run->BlockSizeLimit = 4096;
    if (c.OpenFails) {
      run->VolumeOpener = [](const std::string&, TVolumeInfo&) { return TOpenResult::OpenFailed; };
    } else {
      run->VolumeOpener = [](const std::string&, TVolumeInfo& info) {
        info.VolumeHandle = std::make_unique<TSlowVolume>();
        info.ByteCount = TSlowVolume::Size;
        info.Geometry = {static_cast<int64_t>(TSlowVolume::Size / 512), 0, 1, 1, 512};
        return TOpenResult::Opened;
      };
    }
    run->Start();
    // Wait until the worker has posted past the started call: the notice, or a progress call.
    const size_t posted = 2;
    for (int i = 0; i < 5000 && observer.QueuedCalls() < posted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(observer.QueuedCalls(), posted) << c.What;
    run.reset();
    // The calls still queued run later without the run object, and a notice nobody waits
    // for any more is not shown.
    observer.RunQueued();
    EXPECT_EQ(std::count_if(observer.Events.begin(), observer.Events.end(),
                            [](const std::string& e) { return e.rfind("notice", 0) == 0; }),
              0)
        << c.What;
    ASSERT_GE(observer.Sequence.size(), c.Tail.size());
    EXPECT_EQ(std::vector<std::string>(observer.Sequence.end() - c.Tail.size(), observer.Sequence.end()), c.Tail) << c.What;
    ASSERT_EQ(observer.Finished.size(), 1u);
    EXPECT_EQ(observer.Finished[0].Outcome, c.OpenFails ? TRunOutcome::Failed : TRunOutcome::Aborted) << c.What;
  }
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
    // The filter is never silent: what it left out is counted.
    EXPECT_EQ(Run.Report().PicturesLeftOut, card.size() - c.Kept.size()) << "mode " << int(c.Mode);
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

using test::TTimeZone;

std::time_t ModificationTime(const std::filesystem::path& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return -1;
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written)));
}

TEST_F(RecoveryRun, EachSavedPictureIsDatedAsItsExifSaysWhenItWasTaken) {
  // A zone with summer time: a date read as winter time would be an hour off.
  const TTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto picture = [](const char* original, const char* digitized, const char* dateTime) {
    test::TTiffBuilder tiff;
    auto& ifd0 = tiff.Directory().Ascii(ExifTagId::Make, "Canon");
    auto& exifIfd = tiff.SubDirectory();
    if (original != nullptr) exifIfd.Ascii(ExifTagId::DateTimeOriginal, original);
    if (digitized != nullptr) exifIfd.Ascii(ExifTagId::DateTimeDigitized, digitized);
    if (dateTime != nullptr) ifd0.Ascii(ExifTagId::DateTime, dateTime);
    ifd0.Pointer(ExifTagId::ExifPointer, exifIfd);
    return test::TJpegBuilder::PictureWithExif(tiff.Build());
  };
  struct TCase {
    const char* What;
    std::vector<uint8_t> Picture;
    std::optional<TExifDateTime> Date;
    std::time_t Moment;  // the file's modification time; 0: the time of saving
  } const cases[] = {
      {"taken", picture("2019:07:14 12:00:00", "2019:07:15 08:00:00", "2020:01:01 00:00:00"),
       TExifDateTime{2019, 7, 14, 12, 0, 0}, 1563098400},
      {"digitized", picture(nullptr, "2019:01:14 12:00:00", "2020:01:01 00:00:00"), TExifDateTime{2019, 1, 14, 12, 0, 0},
       1547463600},
      {"changed", picture(nullptr, nullptr, "2008:12:24 18:30:00"), TExifDateTime{2008, 12, 24, 18, 30, 0}, 1230139800},
      {"invalid", picture("2019:02:29 12:00:00", nullptr, "0000:00:00 00:00:00"), std::nullopt, 0},
      {"no date", picture(nullptr, nullptr, nullptr), std::nullopt, 0},
  };
  std::vector<std::vector<uint8_t>> card;
  for (const TCase& c : cases) card.push_back(c.Picture);

  // With the origin filter the run reads each EXIF block once for both; without, for the date.
  for (const uint8_t mode : {uint8_t{KeepEveryPicture}, uint8_t{KeepCameraPictures}}) {
    std::filesystem::remove_all(Output);
    std::filesystem::create_directories(Output);
    Card(card);
    Run.FilterMode = mode;
    Run.NextFileNumber = 1;
    Observer.Saved.clear();
    const std::time_t before = std::time(nullptr);
    Run.Execute();
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(Run.Outcome, TRunOutcome::Completed) << Run.FailureReason;
    const auto& saved = Run.Report().SavedPictures;
    ASSERT_EQ(saved.size(), std::size(cases));
    ASSERT_EQ(Observer.Saved.size(), std::size(cases));
    for (size_t i = 0; i < saved.size(); ++i) {
      const TCase& c = cases[i];
      const std::string what = std::string(c.What) + ", mode " + std::to_string(mode);
      ASSERT_EQ(ReadFile(Output / saved[i].FileName), c.Picture) << what;
      EXPECT_EQ(saved[i].Date, c.Date) << what;
      EXPECT_EQ(Observer.Saved[i].Date, c.Date) << what;
      const std::time_t mtime = ModificationTime(Output / saved[i].FileName);
      if (c.Moment != 0) {
        EXPECT_EQ(mtime, c.Moment) << what;
      } else {
        EXPECT_GE(mtime, before - 1) << what;  // the file system's clock may lag a tick
        EXPECT_LE(mtime, after) << what;
      }
    }
  }
}

}  // namespace
}  // namespace fennolux
