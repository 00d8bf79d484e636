// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fennolux {

std::string FormatBytes(uint64_t bytes, const TTranslate& translate) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  // TextOneByte has no "%1", so the empty value is never used; a single byte gets its own wording
  // so a language can phrase the singular.
  if (bytes == 1) return FillIn(translate, TextOneByte, {});
  if (bytes < 1024) return FillIn(translate, TextBytes, std::to_string(bytes));
  double value = static_cast<double>(bytes);
  // The unit starts at -1 because any count of 1024 or more passes the loop at least once and ends
  // at KiB (index 0) or higher. The `unit < 3` test stops at TiB, so larger counts print as
  // thousands of TiB.
  int unit = -1;
  // 1023.96 KiB would print as "1024.0 KiB": move on to the next unit where the rounding would.
  while (value >= 1023.95 && unit < 3) {
    // For example, 1048575 bytes is 1023.999 KiB, which would print as "1024.0 KiB". Because it is
    // at least 1023.95 it is divided again and prints as "1.0 MiB".
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatDuration(double seconds) {
  // NaN and infinities come from rates over no time at all; they show as nothing elapsed.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Rounding happens before the split into parts, so 3599.6 s becomes 3600 and takes the hour form
  // "1:00:00" instead of "59:60".
  const long long total = std::llround(seconds);
  char text[48];
  if (total >= 3600) {
    // Minutes are taken modulo 60 only in the hour form; below an hour, total / 60 is at most 59.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string FillIn(std::string_view wording, std::string_view value) {
  std::string text;
  text.reserve(wording.size() + value.size());
  size_t at = 0;
  for (;;) {
    // The search goes on in `wording` past the mark, never in the built text, so a value that
    // itself holds "%1" is not replaced again.
    const size_t mark = wording.find("%1", at);
    if (mark == std::string_view::npos) break;
    text.append(wording.substr(at, mark - at));
    text.append(value);
    at = mark + 2;
  }
  text.append(wording.substr(at));
  return text;
}

std::string FillIn(const TTranslate& translate, std::string_view wording, std::string_view value) {
  return translate ? FillIn(translate(wording), value) : FillIn(wording, value);
}

std::string FillInAll(const TTranslate& translate, std::string_view wording, const std::vector<std::string>& values) {
  const std::string translated = translate ? translate(wording) : std::string(wording);
  std::string text;
  for (size_t at = 0; at < translated.size(); ++at) {
    const char c = translated[at];
    // Only one digit after "%" counts, so "%10" is read as "%1" followed by "0". A "%n" with no
    // value at index n-1 is copied as it stands.
    if (c == '%' && at + 1 < translated.size() && translated[at + 1] >= '1' && translated[at + 1] <= '9') {
      const auto index = static_cast<size_t>(translated[at + 1] - '1');
      if (index < values.size()) {
        text += values[index];
        ++at;
        continue;
      }
    }
    text += c;
  }
  return text;
}

std::string JoinWordings(const std::vector<TFilledWording>& parts, const TTranslate& translate) {
  std::string text;
  for (const TFilledWording& part : parts) {
    // The blank goes only between parts; while everything built so far is empty, no blank is
    // added.
    if (!text.empty()) text += ' ';
    text += FillIn(translate, part.Wording, part.Filling);
  }
  return text;
}

}  // namespace fennolux
