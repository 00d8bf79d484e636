// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fennolux {

/// A byte count for people: "17 bytes", "1 byte", "512.0 KiB", "1.5 GiB" (binary units,
/// one decimal, TiB at most).
std::string FormatBytes(uint64_t bytes);

/// A duration for people, rounded to whole seconds: "2:03", "1:02:03"; negative counts as 0.
std::string FormatDuration(double seconds);

/// `wording` with every "%1" replaced by `value`. Wordings are the English texts that double
/// as translation keys; a translated wording keeps its "%1" wherever its language wants it.
std::string FillIn(std::string_view wording, std::string_view value);

}  // namespace fennolux
