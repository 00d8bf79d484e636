// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RemainingTime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/RecoveryControllerUnit.h"

namespace fennolux {
namespace {

TEST(RemainingTimeText, FollowsTheTickersArithmetic) {
  struct TCase {
    double Elapsed;
    long double Progress;
    std::optional<std::string> Shown;
  };
  const TCase cases[] = {
      {10, 25, "0 h 0 m 30 s "},
      // 10400 s at 10 % leaves 93600 s, 26 hours: the hours wrap at 24.
      {10400, 10, "2 h 0 m 0 s "},
      // Elapsed time past a day counts modulo 24 hours, like the hours shown.
      {86400 + 10, 25, "0 h 0 m 30 s "},
      {5, 100, "0 h 0 m 0 s "},
      // 3 s at 8 % leaves 34.5 s: halves go to the even neighbour.
      {3, 8, "0 h 0 m 34 s "},
      {3661, 50, "1 h 1 m 1 s "},
      // Nothing known yet: the label keeps its text ("Estimating...").
      {0.9, 50, std::nullopt},
      {30, 0, std::nullopt},
      {86400, 50, std::nullopt},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RemainingTimeText(c.Elapsed, c.Progress), c.Shown) << c.Elapsed << " s at " << static_cast<double>(c.Progress);
  }
}

TEST(ProgressBarPosition, RoundsHalvesToEvenWithinTheBarsRange) {
  EXPECT_EQ(ProgressBarPosition(2.5L), 2);
  EXPECT_EQ(ProgressBarPosition(3.5L), 4);
  EXPECT_EQ(ProgressBarPosition(99.6L), 100);
  EXPECT_EQ(ProgressBarPosition(120), 100);
  EXPECT_EQ(ProgressBarPosition(-1), 0);
}

TEST(FilterModeFor, GivesTheRunsFilterFromTheTwoBoxes) {
  EXPECT_EQ(FilterModeFor(false, false), 1);
  EXPECT_EQ(FilterModeFor(true, false), 2);
  EXPECT_EQ(FilterModeFor(false, true), 4);
  EXPECT_EQ(FilterModeFor(true, true), 6);
}

}  // namespace
}  // namespace fennolux
