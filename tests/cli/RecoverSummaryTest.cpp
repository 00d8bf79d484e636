// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cli/RecoverCommand.h"

namespace fennolux {
namespace {

// True when part occurs anywhere in text, so each check pins one line of the summary and ignores
// the rest.
bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every row sets BytesScanned to the full size and only BytesSearched differs, so the summary must
// report BytesSearched. The note with the end byte appears only when that falls short of the
// volume. For the aborted row, 917504 / 1024 = 896.0 KiB of 64 << 20 = 64.0 MiB. For 100573 bytes,
// 100573 / 1024 gives 98.2 KiB.
TEST(RecoverSummary, SaysHowFarTheSearchGotNotHowFarReadingRanAhead) {
  struct TCase {
    TRunOutcome Outcome;
    uint64_t Size, Searched;
    const char* Line;
  } cases[] = {
      {TRunOutcome::Completed, 100'573, 100'573, "  Bytes searched:  98.2 KiB of 98.2 KiB\n"},
      {TRunOutcome::Aborted, 64ull << 20, 917'504,
       "  Bytes searched:  896.0 KiB of 64.0 MiB (the search ended at byte 917504)\n"},
      {TRunOutcome::Failed, 100'573, 4096, "  Bytes searched:  4.0 KiB of 98.2 KiB (the search ended at byte 4096)\n"},
  };
  for (const TCase& c : cases) {
    TRunReport report;
    report.Outcome = c.Outcome;
    report.VolumeSize = c.Size;
    report.BytesScanned = c.Size;  // all of it read ahead, whatever the search did
    report.BytesSearched = c.Searched;
    const std::string text = RunSummaryText(report, "out");
    EXPECT_TRUE(Holds(text, c.Line)) << text;
  }
}

// The line about pieces is left out while no saved picture has Pieces; giving the second picture
// two pieces makes the count 1.
TEST(RecoverSummary, CountsPicturesPutTogetherFromPiecesOnlyWhenThereAreAny) {
  TRunReport report;
  report.Outcome = TRunOutcome::Completed;
  report.PicturesKept = 3;
  report.SavedPictures = {{"1.jpg", 0, 10}, {"2.jpg", 4096, 10}, {"3.jpg", 8192, 10}};
  EXPECT_FALSE(Holds(RunSummaryText(report, "out"), "Put together"));
  report.SavedPictures[1].Pieces = {{4096, 4}, {16384, 6}};
  EXPECT_TRUE(Holds(RunSummaryText(report, "out"), "  Put together:    1 of them from pieces")) << RunSummaryText(report, "out");
}

TEST(RecoverSummary, ListsUntriedBytesApartFromFailedOnesAndSaysASlowerPassCouldReadThem) {
  TRunReport report;
  report.Outcome = TRunOutcome::Completed;
  report.VolumeSize = report.BytesSearched = 64ull << 20;
  // The three ranges total 1024 + 1048576 + 512 = 1049600 bytes, shown as 1.0 MiB. The two failed
  // ones make 1536 bytes, 1.5 KiB. The NotTried one carries error 0 and covers bytes 5120 to 5120
  // + 1048576 - 1 = 1053695.
  report.UnreadableRanges = {{4096, 1024, EIO},
                             {5120, 1 << 20, 0, TUnreadableKind::NotTried},
                             {5120 + (1 << 20), 512, EIO}};
  const std::string text = RunSummaryText(report, "out");
  EXPECT_TRUE(Holds(text, "  Unreadable:      1.0 MiB in 3 ranges (read as zeros; 1.5 KiB failed, 1.0 MiB not tried):\n"))
      << text;
  // A failed range is described by the system text for its error code, EIO here.
  EXPECT_TRUE(Holds(text, "    bytes 4096 to 5119 (1.0 KiB): Input/output error\n")) << text;
  EXPECT_TRUE(Holds(text, "    bytes 5120 to 1053695 (1.0 MiB): not tried\n")) << text;
  EXPECT_TRUE(Holds(text, "A slower pass that reads every")) << text;

  // Only failed ranges: nothing a slower pass could add, so no such advice.
  report.UnreadableRanges = {{4096, 1024, EIO}};
  // With no NotTried range the header drops its failed and not tried breakdown, and the count is
  // printed as it stands, "1 ranges".
  const std::string failedOnly = RunSummaryText(report, "out");
  EXPECT_TRUE(Holds(failedOnly, "  Unreadable:      1.0 KiB in 1 ranges (read as zeros):\n")) << failedOnly;
  EXPECT_FALSE(Holds(failedOnly, "not tried")) << failedOnly;
  EXPECT_FALSE(Holds(failedOnly, "slower pass")) << failedOnly;
}

}  // namespace
}  // namespace fennolux
