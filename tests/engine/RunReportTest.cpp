// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/ErrorNumbers.h"
#include "engine/RunReport.h"

namespace fennolux {
namespace {

// Each case gives a run's outcome, its picture counts and the two user choices, and checks the
// single end action EndActionAfter picks: power-off only after a completed run, nothing after an
// abort, and the folder only when kept or already-present pictures put something in it.
TEST(RunReport, PowerOffOnlyAfterACompletedRunAndTheFolderOnlyWhenItHoldsSomething) {
  struct TCase {
    TRunOutcome Outcome;
    uint32_t Kept;
    // Pictures an earlier run left in the output folder; these alone make the folder worth
    // opening, as the second case shows.
    uint32_t AlreadyThere;
    bool PowerOff, Open;
    TEndAction Expected;
  } cases[] = {
      {TRunOutcome::Completed, 0, 0, false, true, TEndAction::None},  // an empty folder shows nothing
      {TRunOutcome::Completed, 0, 2, false, true, TEndAction::OpenFolder},  // an earlier run's copies are there
      {TRunOutcome::Completed, 0, 0, true, true, TEndAction::PowerOff},
      {TRunOutcome::Completed, 5, 0, true, true, TEndAction::PowerOff},  // power-off wins over the folder
      {TRunOutcome::Completed, 5, 0, true, false, TEndAction::PowerOff},
      {TRunOutcome::Completed, 5, 0, false, false, TEndAction::None},
      {TRunOutcome::Completed, 5, 0, false, true, TEndAction::OpenFolder},
      {TRunOutcome::Aborted, 5, 0, true, true, TEndAction::None},
      {TRunOutcome::Failed, 3, 0, true, true, TEndAction::OpenFolder},  // never power off after a failure
      {TRunOutcome::Failed, 0, 0, true, true, TEndAction::None},
  };
  for (const TCase& c : cases) {
    TRunReport report;
    report.Outcome = c.Outcome;
    report.PicturesKept = c.Kept;
    report.PicturesAlreadyThere = c.AlreadyThere;
    // The message streams the outcome as its enum number, so a failing row can be found.
    EXPECT_EQ(EndActionAfter(report, c.PowerOff, c.Open), c.Expected)
        << static_cast<int>(c.Outcome) << " kept " << c.Kept << " power-off " << c.PowerOff << " open " << c.Open;
  }
}

TEST(RunReport, RateAndTimeLeftComeFromTheBytesReadSoFar) {
  TProgressSnapshot snapshot;
  // A default snapshot has no elapsed time, so the rate is 0 and no estimate is given rather than
  // dividing by zero.
  EXPECT_EQ(snapshot.BytesPerSecond(), 0);
  EXPECT_FALSE(snapshot.SecondsLeft().has_value());
  snapshot.VolumeSize = 1000;
  snapshot.ElapsedSeconds = 10;
  EXPECT_FALSE(snapshot.SecondsLeft().has_value()) << "nothing read yet: no rate to go by";
  snapshot.BytesScanned = 250;
  // 250 of 1000 bytes in 10 seconds is 250 / 10 = 25 bytes a second, so the 750 bytes left take
  // 750 / 25 = 30 seconds.
  EXPECT_DOUBLE_EQ(snapshot.BytesPerSecond(), 25);
  EXPECT_DOUBLE_EQ(*snapshot.SecondsLeft(), 30);
  snapshot.BytesScanned = 1000;
  // Once every byte is read the estimate is 0, not empty.
  EXPECT_DOUBLE_EQ(*snapshot.SecondsLeft(), 0);
  // A volume size of 0 gives no estimate even though a rate is known.
  snapshot.VolumeSize = 0;  // not open yet
  EXPECT_FALSE(snapshot.SecondsLeft().has_value());

  TRunReport report;
  report.BytesScanned = 3000;
  EXPECT_EQ(report.BytesPerSecond(), 0);
  report.ElapsedSeconds = 1.5;
  // 3000 bytes over 1.5 seconds is 2000 bytes a second; before any time has elapsed the rate stays
  // 0.
  EXPECT_DOUBLE_EQ(report.BytesPerSecond(), 2000);
  report.UnreadableRanges = {{0, 512, EIO}, {4096, 1024, EIO}};
  // Only the lengths count: 512 + 1024 = 1536, whatever the offsets.
  EXPECT_EQ(report.UnreadableBytes(), 1536u);
}

TEST(RunReport, FailureTextsSayWhatHappenedAndWhatToDo) {
  struct TCase {
    TFailureSide Side;
    int Code;
    const char* Starts;
  } cases[] = {
      {TFailureSide::Source, ENODEV, "The drive was removed while it was being read (read: No such device). Put it back"},
      {TFailureSide::Source, ENXIO, "The drive was removed while it was being read (read: No such device or address)."},
      {TFailureSide::Source, EIO, "The drive stopped answering while it was being read (read: Input/output error)."},
      {TFailureSide::Source, EINVAL, "Reading the drive failed (read: Invalid argument)."},
      {TFailureSide::Output, ENOSPC, "The output drive is full (read: No space left on device). Free some space"},
      {TFailureSide::Output, EDQUOT, "The output drive is full"},
      {TFailureSide::Output, EACCES, "The output folder may not be written to (read: Permission denied)."},
      // A FUSE file system's refusal is no matter of permissions.
      {TFailureSide::Output, EPERM, "A picture could not be saved (read: Operation not permitted). Check the output"},
      {TFailureSide::Output, EROFS, "The output drive is read-only"},
      {TFailureSide::Output, ENOENT, "The output folder is no longer there"},
      {TFailureSide::Output, ENODEV, "The output drive was removed"},
      {TFailureSide::Output, EIO, "A picture could not be saved (read: Input/output error). Check the output drive"},
  };
  for (const TCase& c : cases) {
    // The "read" given to system_error shows inside the parentheses ahead of the system's message,
    // so each expected text quotes both.
    const std::string text = RunFailureText(c.Side, std::system_error(c.Code, std::generic_category(), "read"));
    // rfind with position 0 is a starts-with test: the text must begin with the case's words, not
    // merely contain them.
    EXPECT_EQ(text.rfind(c.Starts, 0), 0u) << text;
    // Whatever the cause, every failure text also tells the user that the pictures saved so far
    // are kept.
    EXPECT_NE(text.find("the pictures saved so far are kept."), std::string::npos) << text;
  }
  // Exceptions that are not system errors take no side: running out of memory and any other error
  // each get their own opening, with the exception's text in parentheses.
  EXPECT_EQ(RunFailureText(std::bad_alloc()).rfind("The computer ran out of memory (std::bad_alloc).", 0), 0u);
  EXPECT_EQ(RunFailureText(std::logic_error("oops")).rfind("The run stopped on an unexpected error (oops).", 0), 0u);
}

TEST(RunReport, StatusTextsAreTheEnglishKeysTheWindowTranslates) {
  // Compared as exact strings, since each text is also a key the window looks up to translate; any
  // change in wording must match there.
  EXPECT_STREQ(RunStatusText(TRunStatus::Recovering), "Recovering...");
  EXPECT_STREQ(RunStatusText(TRunStatus::Completed), "Recovery completed");
  EXPECT_STREQ(RunStatusText(TRunStatus::Aborted), "Operation aborted.");
  EXPECT_STREQ(RunStatusText(TRunStatus::Failed), "Recovery failed");
}

}  // namespace
}  // namespace fennolux
