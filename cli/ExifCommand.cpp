// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ExifCommand.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>

#include "common/FileHandle.h"
#include "common/OsError.h"
#include "common/Utf8Text.h"
#include "cli/PictureFile.h"
#include "engine/PictureLimits.h"
#include "metadata/ExifData.h"
#include "metadata/ExifDate.h"
#include "metadata/ExifOrigin.h"
#include "metadata/LocaleText.h"

namespace fennolux {
namespace {

// PrintFile reads SectionNames[kind - 1] for kinds 1 to 6, so this order must follow the section
// kinds cast from those numbers.
const char* const SectionNames[] = {"MainImage", "ExifSubIFD", "InteropSubIFD", "GpsSubIFD", "ThumbnailIFD", "MakerNote"};

constexpr size_t MaxPictureSize = MaxPictureBytes;

// Joins the names of the faults present, in this fixed order, with commas and no spaces; e.g.
// BadDirectoryOffset and BadEntry give "BadDirectoryOffset,BadEntry", and no faults give an empty
// string.
std::string FaultText(const TLoadFaults& faults) {
  std::string text;
  const auto add = [&](TLoadFault fault, const char* name) {
    if (!faults.Contains(fault)) return;
    if (!text.empty()) text += ",";
    text += name;
  };
  add(TLoadFault::BadDirectoryOffset, "BadDirectoryOffset");
  add(TLoadFault::CountTruncated, "CountTruncated");
  add(TLoadFault::BadEntry, "BadEntry");
  return text;
}

// The tag's text as the filter judges it: present, valid as read; null otherwise.
std::optional<std::string> MainImageText(TExifData& exif, uint16_t id) {
  TExifTag* tag = exif.SectionOf(TExifSectionKind::MainImage).FindTag(id);
  // A tag whose header is not valid counts as absent, as the filter treats it.
  if (tag == nullptr || !tag->HeaderValid()) return std::nullopt;
  return EncodeUtf8(tag->ValueText());
}


void PrintFile(const std::string& file, bool json, const TPictureRead& read, TExifData& exif,
               std::FILE* out) {
  // The error starts as the read's failure; only when the read succeeded can a load exception or
  // the size note replace or join it.
  std::optional<std::string> error = read.Failure;
  if (!read.Failure) {
    try {
      exif.LoadFromJpeg(read.Bytes);
    } catch (const std::exception& e) {
      error = e.what();  // the sections keep what was loaded before the error
    }
    if (read.Larger) {
      const std::string larger = "larger than " + std::to_string(MaxPictureSize) +
                                 " bytes, the biggest picture recovery saves: only its start was read";
      // The size note goes first; with a load error "x" the text is "larger than N bytes, the
      // biggest picture recovery saves: only its start was read; x".
      error = error ? larger + "; " + *error : larger;
    }
  }
  // After a failed read nothing is looked up in `exif`, so make, software and date stay null.
  const auto make = read.Failure ? std::nullopt : MainImageText(exif, ExifTagId::Make);
  const auto software = read.Failure ? std::nullopt : MainImageText(exif, ExifTagId::Software);
  // The date recovery gives the saved file, read from what was loaded as the filter is.
  std::optional<std::string> date;
  if (!read.Failure) {
    if (const auto taken = ExifPictureDate(exif)) date = IsoDateTimeText(*taken);
  }
  // Missing values become JSON null, present ones a quoted and escaped string.
  const auto orNull = [](const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; };
  if (json) {
    std::fprintf(out, "{\"file\": %s, \"make\": %s, \"software\": %s, \"date\": %s, \"error\": %s}\n",
                 JsonString(file).c_str(), orNull(make).c_str(), orNull(software).c_str(), orNull(date).c_str(),
                 orNull(error).c_str());
    return;
  }
  std::fprintf(out, "%s\n", PrintableText(file).c_str());
  if (!read.Failure) {
    // A section is listed when it has tags or faults; one with faults and no tags is still shown,
    // so a broken directory is visible.
    for (int kind = 1; kind <= 6; ++kind) {
      const TExifSection& section = exif.SectionOf(static_cast<TExifSectionKind>(kind));
      if (section.Empty() && section.LoadFaults().Empty()) continue;
      std::fprintf(out, "  %-14s %zu tags", SectionNames[kind - 1], section.Tags().size());
      if (!section.LoadFaults().Empty()) std::fprintf(out, ", faults: %s", FaultText(section.LoadFaults()).c_str());
      std::fprintf(out, "\n");
    }
    if (exif.Empty()) std::fprintf(out, "  no EXIF tags\n");
    // Make and Software are printed through JsonString: quoted and escaped, so control characters
    // in a tag cannot act on the terminal and an empty value shows as "".
    std::fprintf(out, "  Make:          %s\n", make ? JsonString(*make).c_str() : "(none)");
    std::fprintf(out, "  Software:      %s\n", software ? JsonString(*software).c_str() : "(none)");
    std::fprintf(out, "  Date:          %s\n", date ? date->c_str() : "(none)");
  }
  // Printed for read failures too, under the file name alone.
  if (error) std::fprintf(out, "  error:         %s\n", PrintableText(*error).c_str());
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const std::string_view rest(text);
  for (size_t i = 0; i < rest.size();) {
    const auto c = static_cast<unsigned char>(rest[i]);
    const size_t length = Utf8CharLength(rest.substr(i));
    // C1 and bidirectional controls stay the same characters for a JSON reader, but
    // escaped they cannot act on a terminal the line is shown on.
    const char32_t code = length > 0 ? DecodeUtf8(rest.substr(i), length) : c;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (length > 0 && code >= 0x20 && !(code >= 0x7F && code <= 0x9F) && !IsBidiControl(code)) {
      out.append(rest.substr(i, length));
    } else {
      // A control character, or a byte outside well-formed UTF-8 read as Latin-1.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
      out += escaped;
    }
    // At least one byte per step, so malformed input cannot stall the loop.
    i += length > 0 ? length : 1;
  }
  return out + "\"";
}

int RunExifCommand(const std::vector<std::string>& args, const TExifCommandIo& io) {
  bool json = false;
  std::vector<std::string> files;
  // Anything but --json and the help flags is taken as a file name, including other words that
  // start with '-'; help prints and returns at once.
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs("Usage: fennolux-cli exif [--json] FILE...\n"
                 "Shows what the origin filter sees in each picture: the EXIF sections with their tag\n"
                 "counts and faults, the Make and Software of the main image directory, and the date\n"
                 "recovery gives the saved file (DateTimeOriginal, else DateTimeDigitized, else DateTime).\n"
                 "A file that cannot be read gets its reason in its own entry; the others are still\n"
                 "shown and the exit status is 1. Only regular files are read, and of those at most\n"
                 "the 15 MiB of the biggest picture recovery saves.\n"
                 "--json prints one object per line: {\"file\", \"make\", \"software\", \"date\", \"error\"}\n"
                 "(\"date\" as 2019-07-14T12:34:56, the camera's clock without a time zone).\n"
                 "Each line is valid JSON: a byte of a file name that is not UTF-8 appears as\n"
                 "\\u0080..\\u00ff, the Latin-1 character of that number (byte 0xE9 as \\u00e9).\n",
                 io.Out);
      return 0;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fputs("fennolux-cli: exif needs at least one picture file\nTry 'fennolux-cli exif --help'.\n", io.Err);
    return 2;
  }
  int exitCode = 0;
  // One TExifData serves every file, emptied with ClearData(true) after each, so nothing loaded
  // from one file shows up under the next.
  TExifData exif;
  for (const std::string& file : files) {
    const TPictureRead read = ReadPicture(file, io);
    // A failed file sets the exit code to 1 but does not stop the others from being read and
    // printed.
    if (read.Failure) exitCode = 1;
    PrintFile(file, json, read, exif, io.Out);
    // Each line goes out whole before the next file is read, so a reader of the pipe sees
    // every file done so far whatever happens later.
    std::fflush(io.Out);
    exif.ClearData(true);
  }
  return exitCode;
}

}  // namespace fennolux
