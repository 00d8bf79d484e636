// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fennolux {

/// Turns an English wording into the language the user reads; empty means English. A front
/// end hands one to code that puts a message together, so each part is translated before
/// the parts are joined. Must be safe to call from the thread that is given it.
using TTranslate = std::function<std::string(std::string_view english)>;

/// How a count below a KiB reads; "%1" is the number. Translation keys, as all wordings.
inline constexpr const char* TextBytes = "%1 bytes";
inline constexpr const char* TextOneByte = "1 byte";

/// A byte count for people: "17 bytes", "1 byte", "512.0 KiB", "1.5 GiB" (binary units,
/// one decimal, TiB at most); the words for a count in bytes in the language `translate`
/// gives (English when empty).
std::string FormatBytes(uint64_t bytes, const TTranslate& translate = {});

/// A duration for people, rounded to whole seconds: "2:03", "1:02:03"; negative counts as 0.
std::string FormatDuration(double seconds);

/// `wording` with every "%1" replaced by `value`. Wordings are the English texts that double
/// as translation keys; a translated wording keeps its "%1" wherever its language wants it.
std::string FillIn(std::string_view wording, std::string_view value);

/// One wording of a message with the value for its "%1" (left empty when it has none).
struct TFilledWording {
  std::string_view Wording;  ///< a constant English wording, the translation key
  std::string Filling;
};

/// `wording` in the language `translate` gives (English when it is empty), "%1" filled in.
std::string FillIn(const TTranslate& translate, std::string_view wording, std::string_view value);

/// `wording` in the language `translate` gives, "%1" to "%9" filled in from `values` in
/// one pass, so a value that holds "%2" itself stays as it is.
std::string FillInAll(const TTranslate& translate, std::string_view wording, const std::vector<std::string>& values);

/// Every part in the language `translate` gives, filled in, joined with single blanks.
std::string JoinWordings(const std::vector<TFilledWording>& parts, const TTranslate& translate = {});

}  // namespace fennolux
