// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TimeZone.h"
#include "metadata/ExifDate.h"
#include "metadata/ExifOrigin.h"
#include "tests/support/JpegBuilder.h"
#include "tests/support/TiffBuilder.h"

namespace fennolux {
namespace {

std::vector<uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ParseExifDateTime, TakesOnlyARealDateInTheExactForm) {
  using namespace std::literals;
  struct TCase {
    std::string_view Value;
    std::optional<TExifDateTime> Date;
  } const cases[] = {
      {"2019:07:14 12:34:56\0"sv, TExifDateTime{2019, 7, 14, 12, 34, 56}},
      {"2019:07:14 12:34:56"sv, TExifDateTime{2019, 7, 14, 12, 34, 56}},  // no terminating zero
      {"2019:07:14 12:34:56  \0\0"sv, TExifDateTime{2019, 7, 14, 12, 34, 56}},
      {"0001:01:01 00:00:00\0"sv, TExifDateTime{1, 1, 1, 0, 0, 0}},
      {"9999:12:31 23:59:59\0"sv, TExifDateTime{9999, 12, 31, 23, 59, 59}},
      {"2024:02:29 10:00:00\0"sv, TExifDateTime{2024, 2, 29, 10, 0, 0}},  // leap year
      {"2000:02:29 10:00:00\0"sv, TExifDateTime{2000, 2, 29, 10, 0, 0}},  // leap by the 400 rule
      // A clock never set, and the blank form EXIF gives for an unknown date.
      {"0000:00:00 00:00:00\0"sv, std::nullopt},
      {"    :  :     :  :  \0"sv, std::nullopt},
      {"0000:07:14 12:34:56\0"sv, std::nullopt},
      {"2019:00:14 12:34:56\0"sv, std::nullopt},
      {"2019:13:14 12:34:56\0"sv, std::nullopt},
      {"2019:07:00 12:34:56\0"sv, std::nullopt},
      {"2019:04:31 12:34:56\0"sv, std::nullopt},
      {"2023:02:29 12:34:56\0"sv, std::nullopt},  // not a leap year
      {"1900:02:29 12:34:56\0"sv, std::nullopt},  // nor is 1900
      {"2019:07:14 24:00:00\0"sv, std::nullopt},
      {"2019:07:14 12:60:56\0"sv, std::nullopt},
      {"2019:07:14 12:34:60\0"sv, std::nullopt},
      // Other forms some writers use are not the EXIF form.
      {"2019-07-14 12:34:56\0"sv, std::nullopt},
      {"2019:07:14T12:34:56\0"sv, std::nullopt},
      {"2019:07:14 12:34\0"sv, std::nullopt},
      {"2019:7:14 12:34:56\0\0"sv, std::nullopt},
      {" 2019:07:14 12:34:56"sv, std::nullopt},
      {"2019:07:14 12:34:56Z"sv, std::nullopt},
      {"2019:07:14 12:34:56\0x"sv, std::nullopt},
      {"2019:07:14 12:34:56+02:00"sv, std::nullopt},
      {"+019:07:14 12:34:56\0"sv, std::nullopt},
      {"2019:07:14 1 :34:56\0"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ParseExifDateTime(BytesOf(c.Value)), c.Date) << std::string(c.Value);
  }
}

TEST(ExifPictureDate, TakesTheFirstValidOfOriginalDigitizedAndDateTime) {
  using test::TTiffBuilder;
  struct TCase {
    const char* Name;
    const char* Original;   // in the Exif sub-directory; null: no such tag
    const char* Digitized;  // likewise
    const char* DateTime;   // in the main image
    std::optional<TExifDateTime> Date;
  } const cases[] = {
      {"all three", "2019:07:14 12:00:01", "2019:07:14 12:00:02", "2020:01:01 00:00:03", TExifDateTime{2019, 7, 14, 12, 0, 1}},
      {"digitized and DateTime", nullptr, "2019:07:14 12:00:02", "2020:01:01 00:00:03", TExifDateTime{2019, 7, 14, 12, 0, 2}},
      {"DateTime only", nullptr, nullptr, "2020:01:01 00:00:03", TExifDateTime{2020, 1, 1, 0, 0, 3}},
      {"original never set", "0000:00:00 00:00:00", "2019:07:14 12:00:02", nullptr, TExifDateTime{2019, 7, 14, 12, 0, 2}},
      {"both in the sub-directory broken", "2019:13:01 00:00:00", "garbage", "2020:01:01 00:00:03",
       TExifDateTime{2020, 1, 1, 0, 0, 3}},
      {"none valid", "0000:00:00 00:00:00", nullptr, "2020:02:30 00:00:00", std::nullopt},
      {"none at all", nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const TCase& c : cases) {
    TTiffBuilder tiff;
    auto& ifd0 = tiff.Directory();
    auto& exifIfd = tiff.SubDirectory();
    if (c.Original != nullptr) exifIfd.Ascii(ExifTagId::DateTimeOriginal, c.Original);
    if (c.Digitized != nullptr) exifIfd.Ascii(ExifTagId::DateTimeDigitized, c.Digitized);
    if (c.DateTime != nullptr) ifd0.Ascii(ExifTagId::DateTime, c.DateTime);
    ifd0.Pointer(ExifTagId::ExifPointer, exifIfd);
    TExifData exif;
    LoadPictureExif(exif, test::TJpegBuilder::PictureWithExif(tiff.Build()));
    EXPECT_EQ(ExifPictureDate(exif), c.Date) << c.Name;
  }

  // A date tag in the wrong directory, or of another type than ASCII, is no date.
  TTiffBuilder tiff;
  auto& ifd0 = tiff.Directory();
  ifd0.Ascii(ExifTagId::DateTimeOriginal, "2019:07:14 12:00:01");
  ifd0.Bytes(ExifTagId::DateTime, 7, BytesOf(std::string_view("2019:07:14 12:00:03\0", 20)));
  TExifData exif;
  LoadPictureExif(exif, test::TJpegBuilder::PictureWithExif(tiff.Build()));
  EXPECT_EQ(ExifPictureDate(exif), std::nullopt);
}

TEST(ExifDate, IsoTextHasNoZone) {
  EXPECT_EQ(IsoDateTimeText({2019, 7, 4, 9, 5, 3}), "2019-07-04T09:05:03");
  EXPECT_EQ(IsoDateTimeText({1, 1, 1, 0, 0, 0}), "0001-01-01T00:00:00");
}

using test::TTimeZone;

TEST(ExifDate, LocalMomentReadsTheWallClockInTheMachinesZoneWithItsSummerTime) {
  // Central Europe by its POSIX rule, so no time zone files are needed.
  const TTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(LocalMoment({2019, 7, 14, 12, 0, 0}), std::time_t{1563098400});  // summer: 10:00 UTC
  EXPECT_EQ(LocalMoment({2019, 1, 14, 12, 0, 0}), std::time_t{1547463600});  // winter: 11:00 UTC
  const TTimeZone utc("UTC0");
  EXPECT_EQ(LocalMoment({2019, 7, 14, 12, 0, 0}), std::time_t{1563105600});
#ifndef _WIN32  // Windows' mktime knows 1970 to 3000 only: such a picture keeps its time of saving
  {
    const TTimeZone central("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(LocalMoment({1970, 1, 1, 0, 59, 59}), std::time_t{-1});  // one second before the epoch
  }
  EXPECT_EQ(LocalMoment({1, 1, 1, 0, 0, 0}), std::time_t{-62135596800});
  EXPECT_EQ(LocalMoment({9999, 12, 31, 23, 59, 59}), std::time_t{253402300799});
#endif
}

}  // namespace
}  // namespace fennolux
