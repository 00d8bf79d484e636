// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/JpegDecodeCheck.h"
#include "tests/support/JpegBuilder.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/RealJpeg.h"

namespace fennolux {
namespace {

using test::EncodeRealJpeg;
using test::TRealJpegShape;

// Offset of the first byte after the first SOS segment.
size_t ScanDataAt(const std::vector<uint8_t>& jpeg) {
  size_t at = 2;
  while (jpeg[at + 1] != 0xDA) at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  return at + 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
}

// Offsets of the restart markers in the scans.
std::vector<size_t> RestartsIn(const std::vector<uint8_t>& jpeg) {
  std::vector<size_t> found;
  for (size_t at = ScanDataAt(jpeg); at + 1 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7) found.push_back(at);
  }
  return found;
}

TEST(JpegDecodeCheck, WholePicturesOfEveryKindDecodeAndTheirRestartsAreInOrder) {
  struct TCase {
    const char* Name;
    TRealJpegShape Shape;
    int CheckedScans;
  } cases[] = {
      {"baseline, tables first", {}, 0},
      {"JFIF", {.Jfif = true}, 0},
      {"Adobe APP14", {.Adobe = true}, 0},
      {"odd size", {.Width = 37, .Height = 19}, 0},
      {"restart every row", {.Width = 100, .Height = 70, .RestartRows = 1}, 1},
      {"restart every other row, last interval short", {.Width = 100, .Height = 70, .RestartRows = 2}, 1},
      {"progressive", {.Progressive = true}, 0},
      // jpeg_simple_progression writes ten scans for YCbCr, each with its own restart count.
      {"progressive with restarts", {.Width = 90, .Height = 60, .Progressive = true, .RestartRows = 1}, 10},
  };
  for (const TCase& c : cases) {
    const std::vector<uint8_t> jpeg = EncodeRealJpeg(c.Shape);
    const TDecodeVerdict verdict = CheckJpegDecodes(jpeg);
    EXPECT_TRUE(verdict.Decodes) << c.Name << ": " << verdict.Message;
    EXPECT_EQ(verdict.FailedAt, -1) << c.Name;
    const TRestartVerdict restarts = CheckRestartMarkers(jpeg);
    EXPECT_TRUE(restarts.InOrder) << c.Name << " at " << restarts.FirstWrongAt;
    EXPECT_EQ(restarts.CheckedScans, c.CheckedScans) << c.Name;
  }
}

TEST(JpegDecodeCheck, AProgressivePictureOfHundredsOfScansIsTurnedDown) {
  // Each scan goes over the coefficients again: a made-up picture of thousands would take
  // minutes to decode, so past a few hundred the check gives up.
  const std::vector<uint8_t> jpeg = EncodeRealJpeg({.Width = 32, .Height = 32, .ManyScans = true});
  int scans = 0;
  for (size_t at = 0; at + 1 < jpeg.size(); ++at) scans += jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA;
  ASSERT_GT(scans, 500);
  const TDecodeVerdict verdict = CheckJpegDecodes(jpeg);
  EXPECT_FALSE(verdict.Decodes);
  EXPECT_EQ(verdict.Message, "more than 500 scans");
  EXPECT_GT(verdict.ScanOffset, 0);
  EXPECT_TRUE(CheckJpegDecodes(EncodeRealJpeg({.Width = 32, .Height = 32, .Progressive = true})).Decodes);
}

TEST(JpegDecodeCheck, DamageFailsAndIsPlacedWhereItStands) {
  const std::vector<uint8_t> jpeg = EncodeRealJpeg({.Width = 320, .Height = 320, .Seed = 7});
  const size_t scan = ScanDataAt(jpeg);
  const size_t scanBytes = jpeg.size() - 2 - scan;
  const int64_t mcuRows = (320 + 15) / 16;
  struct TCase {
    const char* Name;
    double At;  // where the damage begins, as a share of the scan data
  } cases[] = {{"early", 0.1}, {"halfway", 0.5}, {"late", 0.9}};
  for (const TCase& c : cases) {
    const auto damageAt = static_cast<size_t>(static_cast<double>(scanBytes) * c.At);
    // Noise over the rest of the scan, the end marker kept: the carver's "complete" junk.
    std::vector<uint8_t> damaged(jpeg.begin(), jpeg.begin() + static_cast<long>(scan + damageAt));
    test::Append(damaged, test::MakeNoise(scanBytes - damageAt, 11));
    test::Append(damaged, {0xFF, 0xD9});
    const TDecodeVerdict verdict = CheckJpegDecodes(damaged);
    EXPECT_FALSE(verdict.Decodes) << c.Name;
    EXPECT_FALSE(verdict.Message.empty()) << c.Name;
    // The decoder cannot fail before the damage and reads only a little past it.
    EXPECT_GE(verdict.ScanOffset, static_cast<int64_t>(damageAt)) << c.Name << ": " << verdict.Message;
    EXPECT_LE(verdict.ScanOffset, static_cast<int64_t>(damageAt) + 4096) << c.Name << ": " << verdict.Message;
    EXPECT_EQ(verdict.FailedAt, verdict.ScanOffset + static_cast<int64_t>(scan)) << c.Name;
    // The MCU row it stood in is about as far down the picture as the damage is into the scan.
    EXPECT_GE(verdict.McuRow, static_cast<int64_t>(c.At * mcuRows) - 2) << c.Name;
    EXPECT_LE(verdict.McuRow, static_cast<int64_t>(c.At * mcuRows) + 3) << c.Name;

    // Cut short at the same place: the end of data, which libjpeg only warns about.
    const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(scan + damageAt));
    const TDecodeVerdict short_ = CheckJpegDecodes(cut);
    EXPECT_FALSE(short_.Decodes) << c.Name;
    EXPECT_GE(short_.ScanOffset, static_cast<int64_t>(damageAt) - 16) << c.Name << ": " << short_.Message;
  }

  // Before the scan: a frame header that lies about its length, and tables without a frame.
  std::vector<uint8_t> badHeader = jpeg;
  for (size_t at = 2; at < scan; at += 2 + (size_t{badHeader[at + 2]} << 8 | badHeader[at + 3])) {
    if (badHeader[at + 1] == 0xC0) {
      badHeader[at + 4] = 12;  // sample precision 12 in a baseline frame
      break;
    }
  }
  const TDecodeVerdict header = CheckJpegDecodes(badHeader);
  EXPECT_FALSE(header.Decodes);
  EXPECT_EQ(header.ScanOffset, -1);
  EXPECT_EQ(header.McuRow, -1);
  const std::vector<uint8_t> tablesOnly =
      test::TJpegBuilder().Soi().Raw({jpeg.begin() + 2, jpeg.begin() + 2 + 4 + 65}).Marker(0xD9).Build();
  EXPECT_FALSE(CheckJpegDecodes(tablesOnly).Decodes);
  EXPECT_FALSE(CheckJpegDecodes(test::TJpegBuilder().Soi().ScanAndEnd().Build()).Decodes);
}

TEST(JpegDecodeCheck, RestartMarkersOutOfOrderOrMissingAreFound) {
  const std::vector<uint8_t> jpeg = EncodeRealJpeg({.Width = 96, .Height = 96, .RestartRows = 1, .Seed = 3});
  const std::vector<size_t> restarts = RestartsIn(jpeg);
  ASSERT_EQ(restarts.size(), 5u);  // six rows of 16 pixels, a marker between each two

  std::vector<uint8_t> swapped = jpeg;
  std::swap(swapped[restarts[1] + 1], swapped[restarts[2] + 1]);
  TRestartVerdict verdict = CheckRestartMarkers(swapped);
  EXPECT_FALSE(verdict.InOrder);
  EXPECT_EQ(verdict.FirstWrongAt, static_cast<int64_t>(restarts[1]));

  // A stretch of the scan lost with its marker: the order holds, the count does not.
  std::vector<uint8_t> lost = jpeg;
  lost.erase(lost.begin() + static_cast<long>(restarts[3]), lost.begin() + static_cast<long>(restarts[4]));
  for (size_t i = restarts[3]; i + 1 < lost.size(); ++i) {
    if (lost[i] == 0xFF && lost[i + 1] == 0xD4) lost[i + 1] = 0xD3;
  }
  verdict = CheckRestartMarkers(lost);
  EXPECT_FALSE(verdict.InOrder);
  EXPECT_EQ(verdict.FirstWrongAt, static_cast<int64_t>(lost.size()) - 2) << "at the scan's end";
  EXPECT_FALSE(CheckJpegDecodes(lost).Decodes);

  // Restart markers in a picture that declares no interval.
  std::vector<uint8_t> noInterval = EncodeRealJpeg({.Width = 96, .Height = 96, .Seed = 3});
  const size_t scan = ScanDataAt(noInterval);
  noInterval.insert(noInterval.begin() + static_cast<long>(scan + 40), {0xFF, 0xD0});
  EXPECT_FALSE(CheckRestartMarkers(noInterval).InOrder);
  // Bytes that are no picture at all leave nothing to check.
  EXPECT_TRUE(CheckRestartMarkers(test::MakeNoise(500, 4)).InOrder);
}

}  // namespace
}  // namespace fennolux
