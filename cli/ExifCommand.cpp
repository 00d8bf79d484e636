// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ExifCommand.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>

#include "metadata/ExifData.h"
#include "metadata/ExifOrigin.h"
#include "metadata/LocaleText.h"

namespace fennolux {
namespace {

const char* const SectionNames[] = {"MainImage", "ExifSubIFD", "InteropSubIFD", "GpsSubIFD", "ThumbnailIFD", "MakerNote"};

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
  if (tag == nullptr || !tag->HeaderValid()) return std::nullopt;
  return EncodeUtf8(tag->ValueText());
}

}  // namespace

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

int RunExifCommand(const std::vector<std::string>& args) {
  bool json = false;
  std::vector<std::string> files;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      json = true;
    } else if (arg == "-h" || arg == "--help") {
      std::puts("Usage: fennolux-cli exif [--json] FILE...\n"
                "Shows what the origin filter sees in each picture: the EXIF sections with their tag\n"
                "counts and faults, and the Make and Software of the main image directory.\n"
                "--json prints one object per line: {\"file\", \"make\", \"software\", \"error\"}.");
      return 0;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fputs("fennolux-cli: exif needs at least one picture file\nTry 'fennolux-cli exif --help'.\n", stderr);
    return 2;
  }
  int exitCode = 0;
  TExifData exif;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fennolux-cli: cannot read %s\n", file.c_str());
      exitCode = 1;
      continue;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::optional<std::string> error;
    try {
      exif.LoadFromJpeg(bytes);
    } catch (const std::exception& e) {
      error = e.what();  // the sections keep what was loaded before the error
    }
    const auto make = MainImageText(exif, ExifTagId::Make);
    const auto software = MainImageText(exif, ExifTagId::Software);
    const auto orNull = [](const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; };
    if (json) {
      std::printf("{\"file\": %s, \"make\": %s, \"software\": %s, \"error\": %s}\n", JsonString(file).c_str(),
                  orNull(make).c_str(), orNull(software).c_str(), orNull(error).c_str());
    } else {
      std::printf("%s\n", file.c_str());
      for (int kind = 1; kind <= 6; ++kind) {
        const TExifSection& section = exif.SectionOf(static_cast<TExifSectionKind>(kind));
        if (section.Empty() && section.LoadFaults().Empty()) continue;
        std::printf("  %-14s %zu tags", SectionNames[kind - 1], section.Tags().size());
        if (!section.LoadFaults().Empty()) std::printf(", faults: %s", FaultText(section.LoadFaults()).c_str());
        std::printf("\n");
      }
      if (exif.Empty()) std::printf("  no EXIF tags\n");
      std::printf("  Make:          %s\n", make ? JsonString(*make).c_str() : "(none)");
      std::printf("  Software:      %s\n", software ? JsonString(*software).c_str() : "(none)");
      if (error) std::printf("  error:         %s\n", error->c_str());
    }
    exif.ClearData(true);
  }
  std::fflush(stdout);
  return exitCode;
}

}  // namespace fennolux
