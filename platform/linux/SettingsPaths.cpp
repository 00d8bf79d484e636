// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SettingsHere.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace fennolux {
namespace {

// Tells an unset variable (nullopt) apart from a set but empty one; UserSettingsFilePath treats an
// empty HOME like a missing one.
std::optional<std::string> RealVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// On a lookup error or a missing entry it returns an empty path, and the caller then builds the
// relative path ".config/fennolux/settings.ini".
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
  // Throws std::system_error when the link cannot be read.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "readlink /proc/self/exe");
  return program.parent_path();
}

// access checks against the real user and group IDs.
bool FolderWritableHere(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// Tries an absolute XDG_CONFIG_HOME first, then HOME/.config, then the password-file home/.config.
// XDG_CONFIG_HOME=/c gives /c/fennolux/settings.ini; with it unset and HOME=/home/a, the result is
// /home/a/.config/fennolux/settings.ini.
std::filesystem::path UserSettingsFilePath(const TSettingsEnvironment& environment) {
  // Unset environment hooks fall back to the real process environment.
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

}  // namespace fennolux
