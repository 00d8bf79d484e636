// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RemainingTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace fennolux {
namespace {

constexpr int64_t SecondsPerDay = 86400;

}  // namespace

std::optional<std::string> RemainingTimeText(double elapsedSeconds, long double progressPercent) {
  if (!(elapsedSeconds >= 1) || !(progressPercent > 0)) return std::nullopt;
  // The elapsed time is read as a time of day: whole seconds, wrapping after 24 hours. A
  // run that has gone on exactly a whole number of days therefore counts as just started.
  const int64_t elapsed = static_cast<int64_t>(std::floor(elapsedSeconds)) % SecondsPerDay;
  if (elapsed == 0) return std::nullopt;
  const long double spent = static_cast<long double>(elapsed);
  // rint rounds halves to even in the default rounding mode.
  int64_t remaining = std::llrint(spent / progressPercent * 100 - spent);
  // Progress past 100 percent would give a negative time; there is nothing left then.
  if (remaining < 0) remaining = 0;
  remaining %= SecondsPerDay;
  char text[48];
  std::snprintf(text, sizeof text, "%d h %d m %d s ", static_cast<int>(remaining / 3600),
                static_cast<int>(remaining / 60 % 60), static_cast<int>(remaining % 60));
  return std::string(text);
}

int ProgressBarPosition(long double progressPercent) {
  if (!(progressPercent > 0)) return 0;
  if (progressPercent >= 100) return 100;
  return static_cast<int>(std::llrint(progressPercent));
}

}  // namespace fennolux
