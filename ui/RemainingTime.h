// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace fennolux {

/// The remaining-time text of the window's ticker: "%d h %d m %d s " (with its trailing
/// blank) for the time a run still needs, judged from `elapsedSeconds` since it started and
/// `progressPercent` done. Elapsed time counts in whole seconds modulo 24 hours, and so do
/// the hours shown. None (the label keeps what it shows) while nothing is known: no
/// progress yet, or not one whole second gone. Pure; any thread.
std::optional<std::string> RemainingTimeText(double elapsedSeconds, long double progressPercent);

/// A percentage as the progress bar shows it: rounded to the nearest whole number, halves
/// to even, kept within 0 to 100.
int ProgressBarPosition(long double progressPercent);

}  // namespace fennolux
