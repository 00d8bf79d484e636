// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SettingsHere.h"

#include <windows.h>

#include <cstdlib>
#include <system_error>

#include "common/windows/WindowsCalls.h"

namespace fennolux {
namespace {

// Reads a variable in two calls: the first, with no buffer, returns the length counting the ending
// zero; the second fills the buffer and returns the length without that zero. The resize therefore
// drops the zero. A first result of 0 means the variable is unset and gives nullopt.
std::optional<std::string> RealVariable(const char* name) {
  const std::wstring wide = WideText(name);
  const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring value(length, L'\0');
  value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), length));
  return Utf8FromWide(value);
}

}  // namespace

// GetModuleFileNameW cuts the path short and returns the full buffer size when the path does not
// fit, so only a length below the size proves the whole path was read. Otherwise the buffer
// doubles (260, 520, 1040, …) and the call is tried again.
std::filesystem::path RunningProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw std::system_error(ErrnoFromWindowsError(::GetLastError()), std::generic_category(), "GetModuleFileNameW");
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

// A folder's read-only mark means nothing to Windows: a file made and removed again tells.
bool FolderWritableHere(const std::filesystem::path& folder) {
  // The process id keeps two running instances from using the same probe name. CREATE_NEW refuses
  // an existing file, so a leftover probe makes the folder read as not writable. Delete-on-close
  // removes the probe at CloseHandle.
  const std::filesystem::path probe = folder / (".fennolux-" + std::to_string(::GetCurrentProcessId()) + ".probe");
  const HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

// The user's roaming application data, as Windows programs keep theirs.
std::filesystem::path UserSettingsFilePath(const TSettingsEnvironment& environment) {
  // A test can supply GetVariable; when it is empty, the real environment is read.
  const auto variable = environment.GetVariable ? environment.GetVariable : RealVariable;
  std::filesystem::path appData;
  // APPDATA counts only when it is absolute; otherwise USERPROFILE\AppData\Roaming is used. If
  // neither is set, appData stays empty and the result is the relative path Fennolux\settings.ini.
  if (const auto roaming = variable("APPDATA"); roaming && std::filesystem::path(WideText(*roaming)).is_absolute()) {
    appData = WideText(*roaming);
  } else if (const auto profile = variable("USERPROFILE"); profile && !profile->empty()) {
    appData = std::filesystem::path(WideText(*profile)) / "AppData" / "Roaming";
  }
  return appData / "Fennolux" / "settings.ini";
}

}  // namespace fennolux
