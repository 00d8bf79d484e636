// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "metadata/ExifData.h"

namespace fennolux {

/// A date and time as a camera's clock showed it: the wall clock of wherever the camera
/// was, with no time zone. Only ever holds a real calendar date (years 1 to 9999).
struct TExifDateTime {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;

  friend bool operator==(const TExifDateTime&, const TExifDateTime&) = default;
};

/// The value of an EXIF date tag: exactly "YYYY:MM:DD HH:MM:SS", then nothing but zero
/// bytes and spaces. Months 1 to 12, days as the month has them (29 February only in leap
/// years), hours 0 to 23, minutes and seconds 0 to 59. Anything else, the blank
/// "0000:00:00 00:00:00" of a camera whose clock was never set among it, gives none.
std::optional<TExifDateTime> ParseExifDateTime(std::span<const uint8_t> value);

/// When the picture in `exif` was taken: the first valid one of DateTimeOriginal and
/// DateTimeDigitized (Exif sub-directory) and DateTime (main image), each an ASCII entry
/// that was valid as read. None when none of them holds a valid date.
std::optional<TExifDateTime> ExifPictureDate(const TExifData& exif);

/// The date as ISO 8601 without a time zone: "2019-07-14T12:00:00".
std::string IsoDateTimeText(const TExifDateTime& date);

/// The moment the date names on this machine's clock, read in its time zone (TZ, else
/// /etc/localtime) with daylight saving as it applied on that day. None when the moment
/// cannot be told (outside time_t).
std::optional<std::time_t> LocalMoment(const TExifDateTime& date);

}  // namespace fennolux
