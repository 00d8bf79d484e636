// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SettingsUnit.h"

#include <algorithm>
#include <array>

#include "common/OsError.h"
#include "common/SystemFolders.h"
#include "platform/SettingsHere.h"

namespace fennolux {

std::filesystem::path SettingsFilePath(const TSettingsEnvironment& environment) {
  // Beside the program when its folder takes files (an unpacked, portable copy).
  const auto writable = environment.FolderWritable ? environment.FolderWritable : FolderWritableHere;
  const std::filesystem::path& programFolder = environment.ProgramFolder;
  // System folders are ruled out before the writability test, so root running an installed copy
  // still gets the per-user path; an empty ProgramFolder skips the portable place.
  if (!programFolder.empty() && !IsSystemFolder(programFolder) && writable(programFolder)) {
    return programFolder / "settings.ini";
  }
  return UserSettingsFilePath(environment);
}

namespace {

constexpr std::u16string_view MainSection = u"main";

}  // namespace

std::string SettingsFailureText(const TSettingsResult& result, const std::filesystem::path& path,
                                const TTranslate& translate) {
  // The path, with the OS error text in brackets after it, fills %1 of the translated message.
  return FillIn(translate, TextSettingsNotSaved, path.string() + " (" + OsErrorText(result.Error.value()) + ")");
}

TSettings::TSettings(std::filesystem::path path, TReplaceFileCalls calls)
    : FilePath(std::move(path)), Calls(std::move(calls)) {
  // A read failure does not throw out of the constructor; it is kept in ReadOutcome for
  // LoadResult.
  try {
    Content.LoadFromFile(FilePath);
  } catch (const std::system_error& failure) {
    ReadOutcome = TSettingsResult{failure.code(), failure.what()};
  }
}

// The result is dropped here, so a failure of this last write is never reported.
TSettings::~TSettings() { (void)Save(); }

void TSettings::LoadOption(IOptionControl& control) const {
  if (!control.IsCheckBox()) return;
  control.SetChecked(Content.ReadBool(MainSection, control.Name(), false));
}

TSettingsResult TSettings::SaveOption(const IOptionControl& control) {
  if (!control.IsCheckBox()) return {};
  Content.WriteBool(MainSection, control.Name(), control.Checked());
  // Each stored check box writes the whole file at once.
  return Save();
}

std::u16string TSettings::ReadString(std::u16string_view section, std::u16string_view name,
                                     std::u16string_view defaultValue) const {
  return Content.ReadString(section, name, defaultValue);
}

void TSettings::WriteString(std::u16string_view section, std::u16string_view name, std::u16string_view value) {
  Content.WriteString(section, name, value);
}

TSettingsResult TSettings::Save() {
  // A bare file name has no folder to create.
  if (FilePath.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(FilePath.parent_path(), error);
    if (error) return TSettingsResult{error, "create folder " + FilePath.parent_path().string()};
  }
  try {
    Content.SaveToFile(FilePath, Calls);
  } catch (const std::system_error& failure) {
    return TSettingsResult{failure.code(), failure.what()};
  } catch (const std::bad_alloc&) {
    return TSettingsResult{std::make_error_code(std::errc::not_enough_memory), "write " + FilePath.string()};
  }
  return {};
}

}  // namespace fennolux
