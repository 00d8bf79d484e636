// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/VersionResource.h"

namespace fennolux {

/// One further key a caller asked for, and its value in the version resource.
struct TApAdditionalKey {
  std::string Key;
  std::string Value;
  bool operator==(const TApAdditionalKey&) const = default;
};

/// What a file's version resource says, as plain values (UTF-8 texts). Copied by value.
struct TApFileVersionInformation {
  std::string FileName;          ///< full path of the file that was read
  std::string FileType;          ///< the file manager's type name, at most 80 characters
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;    ///< asked for as "LegalCopyRight"
  std::string LegalTrademarks;   ///< asked for as "LegalTradeMarks"
  std::string OriginalFilename;  ///< asked for as "OriginalFileName"
  std::string ProductName;
  std::string ProductVersion;
  std::string Comments;
  std::string SpecialBuild;
  std::string PrivateBuild;
  std::string FileTypeText;      ///< kind of file from the fixed part (see FileTypeText)
  bool IsDebug = false;          ///< each flag: its bit set in both the fixed part's mask and flags
  bool IsPreRelease = false;
  bool IsSpecialBuild = false;
  bool IsPrivateBuild = false;
  bool IsPatched = false;
  bool IsInfoInferred = false;
  std::vector<TApAdditionalKey> AdditionalKeys;  ///< one per further key asked for, in the caller's order

  bool operator==(const TApFileVersionInformation&) const = default;
};

/// The file named is not there (or is a folder). Its message is the one users see.
class EFileDoesNotExist : public std::runtime_error {
 public:
  EFileDoesNotExist() : std::runtime_error("File does not exist.") {}
};

/// Reads the version resource of `fileName` (empty: the running program's own file) with
/// the further keys `additionalKeys`. A Windows program's resource is read from its PE
/// RT_VERSION resource, ours from the ELF section the build put it in; a file with neither
/// (or one that cannot be opened or read) yields only FileName and FileType. Keys the
/// resource lacks give empty values; string values come from the string table of the
/// resource's first translation only, as on Windows.
/// Throws EFileDoesNotExist when no file (or a folder) is at the path, and
/// std::system_error when the path cannot be looked at (e.g. a folder on it is not
/// searchable). Never throws on damaged file contents. Any thread.
TApFileVersionInformation GetFileVersionInformation(const std::string& fileName,
                                                    const std::vector<std::string>& additionalKeys);

/// Fills the resource's part of `info` (the twelve strings, `additionalKeys`, the flags and
/// FileTypeText) from `resource`, as GetFileVersionInformation does after finding it.
void FillFromVersionResource(TApFileVersionInformation& info, const TVersionResource& resource,
                             const std::vector<std::string>& additionalKeys);

/// Sets what the fixed part says: the flags that hold (`fileFlags` within `fileFlagsMask`)
/// and the kind of file. One decoding for our own reader and for the system's.
void FillFixedInfo(TApFileVersionInformation& info, uint32_t fileFlags, uint32_t fileFlagsMask, uint32_t fileType,
                   uint32_t fileSubtype);

/// The kind of file the fixed part's type and subtype name: "Application", "DLL",
/// "Truetype Font", "InstallableDriver", ...; empty for the values that name none.
std::string FileTypeText(uint32_t fileType, uint32_t fileSubtype);

/// Sets the twelve strings of a version record and the values of `additionalKeys` from
/// `valueOf(key)`: one list of keys for our own reader and for the system's.
template <typename TValueOf>
void FillVersionStrings(TApFileVersionInformation& info, const std::vector<std::string>& additionalKeys,
                        TValueOf valueOf) {
  info.CompanyName = valueOf("CompanyName");
  info.FileDescription = valueOf("FileDescription");
  info.FileVersion = valueOf("FileVersion");
  info.InternalName = valueOf("InternalName");
  info.LegalCopyright = valueOf("LegalCopyRight");
  info.LegalTrademarks = valueOf("LegalTradeMarks");
  info.OriginalFilename = valueOf("OriginalFileName");
  info.ProductName = valueOf("ProductName");
  info.ProductVersion = valueOf("ProductVersion");
  info.Comments = valueOf("Comments");
  info.SpecialBuild = valueOf("SpecialBuild");
  info.PrivateBuild = valueOf("PrivateBuild");
  info.AdditionalKeys.clear();
  for (const std::string& key : additionalKeys) info.AdditionalKeys.push_back({key, valueOf(key)});
}

/// Keeps the version record of the running program's own file, read at construction and
/// again at every change of its list of further keys.
/// Thread contract: one thread at a time (the window's).
class TApFileVersionInformationReader {
 public:
  using TReadFunction = std::function<TApFileVersionInformation(const std::string&, const std::vector<std::string>&)>;

  /// Reads at once. `read` stands in for GetFileVersionInformation (tests count the reads).
  explicit TApFileVersionInformationReader(TReadFunction read = GetFileVersionInformation);

  const std::vector<std::string>& ApplicationAdditionalKeys() const { return Keys; }
  /// Replaces the further keys and reads again, unless the new list's text (its lines, each
  /// ended by a line break) equals the current one's: then nothing happens.
  void SetApplicationAdditionalKeys(const std::vector<std::string>& keys);
  /// Adds one further key; a change, so it reads again.
  void AddApplicationAdditionalKey(const std::string& key);
  /// There is no form designer here: always the run-time text.
  std::string ApplicationVersionInformationHint() const;
  /// The result of the last reading.
  const TApFileVersionInformation& ApplicationInfo() const { return Info; }

 private:
  void ReadAgain();

  TReadFunction Read;
  std::vector<std::string> Keys;
  TApFileVersionInformation Info;
};

}  // namespace fennolux
