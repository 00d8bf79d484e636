// SPDX-License-Identifier: GPL-3.0-or-later
// What a version resource says, the same on every system; how a file's resource is found is
// the system's (linux/VersionInfoUnit.cpp, windows/VersionInfoUnit.cpp).
#include "platform/VersionInfoUnit.h"

#include <cstdio>
#include <iterator>

namespace fennolux {
namespace {

// Bits of the fixed part's FileFlags. FillFixedInfo tests each one only after masking with
// FileFlagsMask, so a bit set in the flags but not in the mask reads as false.
constexpr uint32_t FlagDebug = 0x01;
constexpr uint32_t FlagPreRelease = 0x02;
constexpr uint32_t FlagPatched = 0x04;
constexpr uint32_t FlagPrivateBuild = 0x08;
constexpr uint32_t FlagInfoInferred = 0x10;
constexpr uint32_t FlagSpecialBuild = 0x20;

}  // namespace

std::string FileTypeText(uint32_t fileType, uint32_t fileSubtype) {
  // Indexed by the subtype, with 0 being the unknown driver. For example, type 3 with subtype 9
  // gives "Sound Driver", while a subtype of 11 or more gives an empty text.
  static const char* const Drivers[] = {"Unknown Driver",  "Printer Driver",  "Keyboard Driver",  "Language Driver",
                                        "Display Driver",  "Mouse Driver",    "Network Driver",   "System Driver",
                                        "InstallableDriver", "Sound Driver", "Communications Driver"};
  static const char* const Fonts[] = {"Unknown Font", "Raster Font", "Vector Font", "Truetype Font"};
  switch (fileType) {
    case 0:
      return "Unknown";
    case 1:
      return "Application";
    case 2:
      return "DLL";
    case 3:
      return fileSubtype < std::size(Drivers) ? Drivers[fileSubtype] : "";
    case 4:
      return fileSubtype < std::size(Fonts) ? Fonts[fileSubtype] : "";
    case 5: {
      char identifier[9];
      // The subtype as eight uppercase hex digits. For example, 0x1A gives "0000001A"; nine bytes
      // hold those digits and the NUL.
      std::snprintf(identifier, sizeof identifier, "%08X", fileSubtype);
      return std::string("Virtual Defice Identifier = ") + identifier;
    }
    case 7:
      return "Static-link Library";
    default:
      return "";
  }
}

void FillFromVersionResource(TApFileVersionInformation& info, const TVersionResource& resource,
                             const std::vector<std::string>& additionalKeys) {
  const std::optional<uint32_t> translation = resource.FirstTranslation();
  std::string table;
  if (translation) {
    char name[9];
    // Language first, then code page, although the translation keeps the language in its low half.
    // For example, 0x04E40409 gives "040904E4" and the table path "\StringFileInfo\040904E4\".
    std::snprintf(name, sizeof name, "%04X%04X", *translation & 0xFFFF, *translation >> 16);
    table = std::string("\\StringFileInfo\\") + name + "\\";
  }
  // Without a translation there is no string table to look in: every text stays empty.
  const auto valueOf = [&](const std::string& key) {
    return translation ? resource.QueryText(table + key).value_or("") : std::string();
  };
  FillVersionStrings(info, additionalKeys, valueOf);

  const std::optional<TFixedFileInfo> fixed = resource.FixedInfo();
  // Without a valid fixed part, the flags and FileTypeText keep whatever `info` already held.
  if (fixed) FillFixedInfo(info, fixed->FileFlags, fixed->FileFlagsMask, fixed->FileType, fixed->FileSubtype);
}

void FillFixedInfo(TApFileVersionInformation& info, uint32_t fileFlags, uint32_t fileFlagsMask, uint32_t fileType,
                   uint32_t fileSubtype) {
  // For example, flags 0x03 with mask 0x01 leave only 0x01, so only IsDebug becomes true.
  const uint32_t flags = fileFlags & fileFlagsMask;
  info.IsDebug = (flags & FlagDebug) != 0;
  info.IsPreRelease = (flags & FlagPreRelease) != 0;
  info.IsSpecialBuild = (flags & FlagSpecialBuild) != 0;
  info.IsPrivateBuild = (flags & FlagPrivateBuild) != 0;
  info.IsPatched = (flags & FlagPatched) != 0;
  info.IsInfoInferred = (flags & FlagInfoInferred) != 0;
  info.FileTypeText = FileTypeText(fileType, fileSubtype);
}

TApFileVersionInformationReader::TApFileVersionInformationReader(TReadFunction read) : Read(std::move(read)) {
  // Read must already be set, because ReadAgain calls it. Keys is still empty here, so the first
  // read asks for no further keys.
  ReadAgain();
}

void TApFileVersionInformationReader::SetApplicationAdditionalKeys(const std::vector<std::string>& keys) {
  const auto text = [](const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    return joined;
  };
  // Compares the two lists as joined text rather than entry by entry, so {"a\nb"} and {"a", "b"}
  // both give "a\nb\n", count as equal, and cause no new read.
  if (text(keys) == text(Keys)) return;
  Keys = keys;
  ReadAgain();
}

void TApFileVersionInformationReader::AddApplicationAdditionalKey(const std::string& key) {
  // Reads again even when the key is already in the list; the duplicate then shows up twice in
  // AdditionalKeys.
  Keys.push_back(key);
  ReadAgain();
}

std::string TApFileVersionInformationReader::ApplicationVersionInformationHint() const {
  return "You are in run time, so you have access to the info property.";
}

// An empty file name asks for the running program's own file. Each read replaces Info as a whole.
void TApFileVersionInformationReader::ReadAgain() { Info = Read(std::string(), Keys); }

}  // namespace fennolux
