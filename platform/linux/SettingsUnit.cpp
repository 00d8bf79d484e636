// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SettingsUnit.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "common/OsError.h"
#include "common/SystemFolders.h"

namespace fennolux {
namespace {

// Section that holds the check-box options.
constexpr std::u16string_view MainSection = u"main";

std::optional<std::string> RealVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// access checks against the real user and group IDs.
bool RealFolderWritable(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::filesystem::path RealPasswordHome() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

std::filesystem::path RunningProgramFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "readlink /proc/self/exe");
  return program.parent_path();
}

// Prefers a settings.ini beside the program, but only when ProgramFolder is non-empty, is not a
// system folder and is writable. An empty ProgramFolder skips straight to the same
// XDG_CONFIG_HOME, HOME, password-file order as UserSettingsFilePath.
std::filesystem::path SettingsFilePath(const TSettingsEnvironment& environment) {
  const auto writable = environment.FolderWritable ? environment.FolderWritable : RealFolderWritable;
  const std::filesystem::path& programFolder = environment.ProgramFolder;
  if (!programFolder.empty() && !IsSystemFolder(programFolder) && writable(programFolder)) {
    return programFolder / "settings.ini";
  }

  const auto variable = environment.GetVariable ? environment.GetVariable : RealVariable;
  std::filesystem::path configHome;
  // The base directory rules ask to ignore a relative XDG_CONFIG_HOME.
  if (const auto xdg = variable("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    configHome = *xdg;
  } else {
    std::filesystem::path home;
    if (const auto homeVariable = variable("HOME"); homeVariable && !homeVariable->empty()) {
      home = *homeVariable;
    } else {
      home = environment.PasswordHome ? environment.PasswordHome() : RealPasswordHome();
    }
    configHome = home / ".config";
  }
  return configHome / "fennolux" / "settings.ini";
}

std::string SettingsFailureText(const TSettingsResult& result, const std::filesystem::path& path,
                                const TTranslate& translate) {
  // The text names the path, then the OS error text in parentheses.
  return FillIn(translate, TextSettingsNotSaved, path.string() + " (" + OsErrorText(result.Error.value()) + ")");
}

TSettings::TSettings(std::filesystem::path path, TReplaceFileCalls calls)
    : FilePath(std::move(path)), Calls(std::move(calls)) {
  // A failed load is not thrown out of the constructor; it is recorded in ReadOutcome, and the
  // object stays usable with whatever Content holds.
  try {
    Content.LoadFromFile(FilePath);
  } catch (const std::system_error& failure) {
    ReadOutcome = TSettingsResult{failure.code(), failure.what()};
  }
}

// Every destruction writes the file again; a failure here is dropped without notice.
TSettings::~TSettings() { (void)Save(); }

void TSettings::LoadOption(IOptionControl& control) const {
  // Controls other than check boxes are neither loaded nor saved. A key that is missing reads as
  // unchecked.
  if (!control.IsCheckBox()) return;
  control.SetChecked(Content.ReadBool(MainSection, control.Name(), false));
}

// Each check-box change is written to disk at once; a non-check-box returns an empty result
// without writing.
TSettingsResult TSettings::SaveOption(const IOptionControl& control) {
  if (!control.IsCheckBox()) return {};
  Content.WriteBool(MainSection, control.Name(), control.Checked());
  return Save();
}

std::u16string TSettings::ReadString(std::u16string_view section, std::u16string_view name,
                                     std::u16string_view defaultValue) const {
  return Content.ReadString(section, name, defaultValue);
}

// Changes only the content in memory; it reaches disk on the next Save, SaveOption or destruction.
void TSettings::WriteString(std::u16string_view section, std::u16string_view name, std::u16string_view value) {
  Content.WriteString(section, name, value);
}

TSettingsResult TSettings::Save() {
  // Creates missing parent folders first, such as .config/fennolux. A bare file name has no parent
  // and skips this step.
  if (FilePath.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(FilePath.parent_path(), error);
    if (error) return TSettingsResult{error, "create folder " + FilePath.parent_path().string()};
  }
  try {
    // Only system_error and bad_alloc are turned into results; any other exception still
    // propagates, including out of the destructor.
    Content.SaveToFile(FilePath, Calls);
  } catch (const std::system_error& failure) {
    return TSettingsResult{failure.code(), failure.what()};
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as not_enough_memory, together with the path that was
    // being written.
    return TSettingsResult{std::make_error_code(std::errc::not_enough_memory), "write " + FilePath.string()};
  }
  // An empty result means the file was saved.
  return {};
}

}  // namespace fennolux
