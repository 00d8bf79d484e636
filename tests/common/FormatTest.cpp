// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/Format.h"

namespace fennolux {
namespace {

// Below 1024 bytes the count is shown as it stands, with "byte" for 1. The unit is picked after
// rounding, so 1048575 gives 1.0 MiB. TiB is the top unit: the largest value, just under 2^64,
// gives 2^64 / 2^40 = 16777216.0 TiB.
TEST(Format, BytesInBinaryUnitsWithOneDecimal) {
  struct TCase {
    uint64_t Bytes;
    const char* Text;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 1, "1.0 MiB"},  // not "1024.0 KiB"
      {40ull << 20, "40.0 MiB"},
      {1610612736ull, "1.5 GiB"},
      {5ull << 40, "5.0 TiB"},
      {4096ull << 40, "4096.0 TiB"},  // no unit past TiB
      {std::numeric_limits<uint64_t>::max(), "16777216.0 TiB"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatBytes(c.Bytes), c.Text) << c.Bytes;
}

// Seconds are rounded to the nearest whole, so 59.6 gives 1:00. Hours appear from 3600 on, with
// 3723 being 1 h 2 min 3 s, and they grow past 99. Negative, NaN and infinite input give 0:00.
TEST(Format, DurationsInMinutesAndHours) {
  struct TCase {
    double Seconds;
    const char* Text;
  } cases[] = {
      {0, "0:00"},           {59.4, "0:59"},   {59.6, "1:00"},
      {123, "2:03"},         {3599, "59:59"},  {3723, "1:02:03"},
      {100 * 3600, "100:00:00"},
      {-5, "0:00"},          {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatDuration(c.Seconds), c.Text) << c.Seconds;
}

// Every %1 is replaced in a single pass over the pattern.
TEST(Format, FillInReplacesEveryPlaceholder) {
  EXPECT_EQ(FillIn("%1 is a folder.", "/home"), "/home is a folder.");
  EXPECT_EQ(FillIn("a %1 b %1", "x"), "a x b x");
  EXPECT_EQ(FillIn("no placeholder", "x"), "no placeholder");
  // A value that itself holds "%1" is not filled in again.
  EXPECT_EQ(FillIn("[%1]", "%1"), "[%1]");
}

}  // namespace
}  // namespace fennolux
