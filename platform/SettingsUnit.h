// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/Format.h"
#include "common/IniDocument.h"
#include "common/ReplaceFile.h"

namespace fennolux {

/// A control as the settings see it; the window adapts its widgets to this. Only check
/// boxes are stored, each under its component name in section "main".
class IOptionControl {
 public:
  virtual ~IOptionControl() = default;
  /// The component name (`chkCam`), which is also the key.
  virtual std::u16string Name() const = 0;
  /// False for any control that is not a check box: LoadOption and SaveOption pass it over.
  virtual bool IsCheckBox() const = 0;
  virtual bool Checked() const = 0;
  virtual void SetChecked(bool checked) = 0;
};

/// A check box held as a plain value, for the command line and for tests.
class TCheckBoxValue final : public IOptionControl {
 public:
  explicit TCheckBoxValue(std::u16string name, bool checked = false) : BoxName(std::move(name)), State(checked) {}
  std::u16string Name() const override { return BoxName; }
  bool IsCheckBox() const override { return true; }
  bool Checked() const override { return State; }
  void SetChecked(bool checked) override { State = checked; }

 private:
  std::u16string BoxName;
  bool State;
};

/// What decides where the settings file lives. Tests fill every member; an empty function
/// means the real call.
struct TSettingsEnvironment {
  /// The folder of the program file (RunningProgramFolder() for the real program).
  std::filesystem::path ProgramFolder;
  /// An environment variable, or nothing when it is not set (getenv).
  std::function<std::optional<std::string>(const char* name)> GetVariable;
  /// Whether the user may create files in `folder` (access W_OK: false on a read-only mount).
  std::function<bool(const std::filesystem::path& folder)> FolderWritable;
  /// The user's home folder from the password database, for when HOME is not set.
  std::function<std::filesystem::path()> PasswordHome;
};

/// The folder of the running program file (/proc/self/exe). Throws std::system_error
/// when the link cannot be read.
std::filesystem::path RunningProgramFolder();

/// Where the settings file lives: ProgramFolder/settings.ini when the user may write to the
/// program's own folder (an unpacked, portable copy), otherwise
/// $XDG_CONFIG_HOME/fennolux/settings.ini, with ~/.config for XDG_CONFIG_HOME when it is
/// unset, empty or relative. System folders (/usr, /bin, /lib, ...) never count as the
/// portable place, so a run as root from an installed copy does not write beside the
/// program. Does not touch the disk beyond the writability test.
std::filesystem::path SettingsFilePath(const TSettingsEnvironment& environment);

/// The outcome of reading or writing the settings file. Holds the OS error of the failed
/// call, or no error. Never thrown.
struct TSettingsResult {
  std::error_code Error;
  /// The failed call and its path ("rename to /home/ann/.config/fennolux/settings.ini").
  std::string Step;
  explicit operator bool() const { return !Error; }
};

/// What the user reads when the settings cannot be saved; "%1" is the file's path with the
/// OS's words in brackets after it. It doubles as the translation key.
inline constexpr const char* TextSettingsNotSaved =
    "The settings could not be saved to %1. Your choices stay in effect until Fennolux ends; to keep them, free "
    "some disk space or make the folder writable.";

/// A text for the user about a failed write of `path`: what happened and what to do, in the
/// language `translate` gives (English when empty).
std::string SettingsFailureText(const TSettingsResult& result, const std::filesystem::path& path,
                                const TTranslate& translate = {});

/// The program's settings file: read once when created, served from memory, written whole
/// at each change and once more when destroyed. Writes replace the file atomically, so a
/// crash or a full disk leaves the last good file; a write that fails reports it and the
/// in-memory values stay in force. Not thread-safe: the window's thread only.
class TSettings {
 public:
  /// Reads `path`; a missing file gives empty settings. `calls` stand in for the OS calls
  /// of every write (tests only).
  explicit TSettings(std::filesystem::path path, TReplaceFileCalls calls = {});
  /// Writes the file a last time. A failure is dropped here: call Save before to see it.
  ~TSettings();
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  const std::filesystem::path& Path() const { return FilePath; }
  /// Why the file could not be read at creation (it existed); no error otherwise. The
  /// settings then start empty, and the next write replaces the unreadable file.
  const TSettingsResult& LoadResult() const { return ReadOutcome; }

  /// A check box gets the state stored under its name in section "main": checked for any
  /// integer other than 0, unchecked when absent or not an integer. Other controls are left alone.
  void LoadOption(IOptionControl& control) const;
  /// Stores a check box's state as "1" or "0" under its name in section "main" and writes the
  /// file. Other controls are passed over (no write, success).
  TSettingsResult SaveOption(const IOptionControl& control);

  std::u16string ReadString(std::u16string_view section, std::u16string_view name,
                            std::u16string_view defaultValue = {}) const;
  /// Changes the value in memory only; Save writes it.
  void WriteString(std::u16string_view section, std::u16string_view name, std::u16string_view value);

  /// Writes the whole file, creating its folder when missing (the first write under
  /// ~/.config, or after the folder was deleted).
  TSettingsResult Save();

  const TIniDocument& Document() const { return Content; }

 private:
  std::filesystem::path FilePath;
  TReplaceFileCalls Calls;
  TIniDocument Content;
  TSettingsResult ReadOutcome;
};

}  // namespace fennolux
