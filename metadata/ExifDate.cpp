// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/ExifDate.h"

#include <cerrno>
#include <cstdio>

#include "metadata/TiffParser.h"

namespace fennolux {
namespace {

constexpr size_t DateTextLength = 19;  // "YYYY:MM:DD HH:MM:SS"

// The number in `count` ASCII digits at `text`, or -1 when one of them is not a digit.
int Digits(std::span<const uint8_t> text, size_t at, size_t count) {
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int DaysInMonth(int year, int month) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : Days[month - 1];
}

std::optional<TExifDateTime> DateOf(const TExifSection& section, uint16_t id) {
  const TExifTag* tag = section.FindTag(id);
  if (tag == nullptr || !tag->HeaderValid() || tag->DataType() != TiffType::ASCII) return std::nullopt;
  return ParseExifDateTime(tag->Data());
}

}  // namespace

std::optional<TExifDateTime> ParseExifDateTime(std::span<const uint8_t> value) {
  if (value.size() < DateTextLength) return std::nullopt;
  for (size_t i = DateTextLength; i < value.size(); ++i) {
    if (value[i] != 0 && value[i] != ' ') return std::nullopt;
  }
  if (value[4] != ':' || value[7] != ':' || value[10] != ' ' || value[13] != ':' || value[16] != ':') {
    return std::nullopt;
  }
  TExifDateTime date;
  date.Year = Digits(value, 0, 4);
  date.Month = Digits(value, 5, 2);
  date.Day = Digits(value, 8, 2);
  date.Hour = Digits(value, 11, 2);
  date.Minute = Digits(value, 14, 2);
  date.Second = Digits(value, 17, 2);
  // A field that was not all digits is -1 and fails its range here.
  if (date.Year < 1 || date.Month < 1 || date.Month > 12 || date.Day < 1 ||
      date.Day > DaysInMonth(date.Year, date.Month) || date.Hour < 0 || date.Hour > 23 || date.Minute < 0 ||
      date.Minute > 59 || date.Second < 0 || date.Second > 59) {
    return std::nullopt;
  }
  return date;
}

std::optional<TExifDateTime> ExifPictureDate(const TExifData& exif) {
  const TExifSection& exifIfd = exif.SectionOf(TExifSectionKind::ExifSubIFD);
  if (auto date = DateOf(exifIfd, ExifTagId::DateTimeOriginal)) return date;
  if (auto date = DateOf(exifIfd, ExifTagId::DateTimeDigitized)) return date;
  // DateTime is when the file was last changed, which for a camera's own picture is when
  // it was taken; an editor may have set it later, hence last.
  return DateOf(exif.SectionOf(TExifSectionKind::MainImage), ExifTagId::DateTime);
}

std::string IsoDateTimeText(const TExifDateTime& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.Year, date.Month, date.Day, date.Hour,
                date.Minute, date.Second);
  return text;
}

std::optional<std::time_t> LocalMoment(const TExifDateTime& date) {
  std::tm fields{};
  fields.tm_year = date.Year - 1900;
  fields.tm_mon = date.Month - 1;
  fields.tm_mday = date.Day;
  fields.tm_hour = date.Hour;
  fields.tm_min = date.Minute;
  fields.tm_sec = date.Second;
  // The camera does not say whether summer time applied; the zone's rules for that day do.
  fields.tm_isdst = -1;
  errno = 0;
  const std::time_t moment = std::mktime(&fields);
  // -1 is also the moment one second before 1970 in UTC; only errno tells a failure.
  if (moment == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return moment;
}

}  // namespace fennolux
