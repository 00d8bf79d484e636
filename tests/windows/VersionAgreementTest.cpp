// SPDX-License-Identifier: GPL-3.0-or-later
// Our own reader of version resources (ExecutableVersionReader, VersionResource: what the
// Linux build reads) against Windows' own (GetFileVersionInfoW and VerQueryValueW, what the
// Windows build's GetFileVersionInformation reads), on every program and DLL of the system.
#include <gtest/gtest.h>

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "common/FileHandle.h"
#include "platform/ByteSource.h"
#include "platform/ExecutableVersionReader.h"
#include "platform/VersionInfoUnit.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Keys asked for beyond the standard set, in this order. Both readers report them by position, so
// the comparison below pairs them index by index. The test of our own resource expects the first
// one to hold a value.
const std::vector<std::string> FurtherKeys = {"Last Compile", "PrivateBuild", "NoSuchKey"};

// Returns nothing only when the file cannot be opened. A file that opens but has no version block
// still yields a default-filled record, so it is compared with what Windows reports for the same
// file. The byte source gets the file length from _filelengthi64.
std::optional<TApFileVersionInformation> OursOf(const fs::path& file) {
  const TFileHandle handle(OpenRegularFile(file));
  if (handle.Fd < 0) return std::nullopt;
  TFileByteSource source(handle.Fd, static_cast<uint64_t>(::_filelengthi64(handle.Fd)));
  const auto block = ReadExecutableVersionBlock(source);
  TApFileVersionInformation info;
  // Without a block the record stays as constructed.
  if (block) FillFromVersionResource(info, TVersionResource(*block), FurtherKeys);
  return info;
}

// Everything both read from the resource; the name and the shell's type name are not in it.
void ExpectSameResource(const TApFileVersionInformation& ours, TApFileVersionInformation windows, const fs::path& file) {
  // The Windows record is taken by value, so clearing these fields leaves the caller's copy
  // untouched.
  windows.FileName.clear();
  windows.FileType.clear();
  // Each key is paired with both readings, so a failing expectation names the file and the key.
  const std::pair<const char*, std::pair<std::string, std::string>> texts[] = {
      {"CompanyName", {ours.CompanyName, windows.CompanyName}},
      {"FileDescription", {ours.FileDescription, windows.FileDescription}},
      {"FileVersion", {ours.FileVersion, windows.FileVersion}},
      {"InternalName", {ours.InternalName, windows.InternalName}},
      {"LegalCopyright", {ours.LegalCopyright, windows.LegalCopyright}},
      {"LegalTrademarks", {ours.LegalTrademarks, windows.LegalTrademarks}},
      {"OriginalFilename", {ours.OriginalFilename, windows.OriginalFilename}},
      {"ProductName", {ours.ProductName, windows.ProductName}},
      {"ProductVersion", {ours.ProductVersion, windows.ProductVersion}},
      {"Comments", {ours.Comments, windows.Comments}},
      {"SpecialBuild", {ours.SpecialBuild, windows.SpecialBuild}},
      {"PrivateBuild", {ours.PrivateBuild, windows.PrivateBuild}},
      {"FileTypeText", {ours.FileTypeText, windows.FileTypeText}},
  };
  for (const auto& [key, values] : texts) EXPECT_EQ(values.first, values.second) << file.string() << " " << key;
  // An ASSERT here returns from this function on a count mismatch, which keeps the index loop
  // below within both vectors.
  ASSERT_EQ(ours.AdditionalKeys.size(), windows.AdditionalKeys.size()) << file.string();
  for (size_t i = 0; i < ours.AdditionalKeys.size(); ++i) {
    EXPECT_EQ(ours.AdditionalKeys[i].Value, windows.AdditionalKeys[i].Value) << file.string() << " " << ours.AdditionalKeys[i].Key;
  }
  // The six flags are compared as one sequence, so a failure reports only "flags" and not which
  // flag differs.
  const bool oursFlags[] = {ours.IsDebug, ours.IsPreRelease, ours.IsSpecialBuild, ours.IsPrivateBuild, ours.IsPatched, ours.IsInfoInferred};
  const bool windowsFlags[] = {windows.IsDebug, windows.IsPreRelease, windows.IsSpecialBuild, windows.IsPrivateBuild, windows.IsPatched, windows.IsInfoInferred};
  EXPECT_TRUE(std::equal(std::begin(oursFlags), std::end(oursFlags), std::begin(windowsFlags))) << file.string() << " flags";
}

// Walks only the top level of the system directory. Extensions are compared exactly, so only
// lowercase .dll and .exe files are read. Files our reader cannot open are skipped.
TEST(VersionAgreement, OurReaderReadsWhatVerQueryValueReadsInEveryProgramOfTheSystem) {
  wchar_t folder[MAX_PATH + 1] = {};
  // GetSystemDirectoryW returns 0 on failure, and the walk below would then have no folder.
  ASSERT_GT(::GetSystemDirectoryW(folder, MAX_PATH), 0u);
  size_t compared = 0;
  size_t withResource = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::wstring extension = entry.path().extension().wstring();
    if (!entry.is_regular_file() || (extension != L".dll" && extension != L".exe")) continue;
    const auto ours = OursOf(entry.path());
    if (!ours) continue;
    const TApFileVersionInformation windows = GetFileVersionInformation(entry.path().string(), FurtherKeys);
    ExpectSameResource(*ours, windows, entry.path());
    ++compared;
    // An empty FileVersion from Windows counts as a file without a version resource.
    if (!windows.FileVersion.empty()) ++withResource;
  }
  // A system folder holds hundreds of them; a handful means the walk went wrong.
  EXPECT_GT(compared, 50u);
  EXPECT_GT(withResource, 50u);
  std::printf("compared %zu files, %zu with a version resource\n", compared, withResource);
}

TEST(VersionAgreement, OurOwnResourceReadsTheSameBothWays) {
  // An empty file name reads the running test program's own resource. Its FileName then gives the
  // path our reader opens.
  const TApFileVersionInformation windows = GetFileVersionInformation({}, FurtherKeys);
  EXPECT_EQ(windows.ProductName, "Fennolux");
  // at(0) throws if no additional key was returned, and this expectation then does not run.
  EXPECT_FALSE(windows.AdditionalKeys.at(0).Value.empty()) << "Last Compile";
  const auto ours = OursOf(windows.FileName);
  ASSERT_TRUE(ours);
  ExpectSameResource(*ours, windows, windows.FileName);
}

}  // namespace
}  // namespace fennolux
