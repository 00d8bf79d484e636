// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fennolux {

/// What a front end may ask of the desktop once a run has finished (the engine only says
/// what is allowed: EndActionAfter). Tests give a fake, so no test ever powers the machine
/// off or starts a program.
class ISystemActions {
 public:
  virtual ~ISystemActions() = default;
  /// Asks the system to power off. Returns false (and changes nothing) when it refused.
  virtual bool PowerOff() = 0;
  /// Shows `folder` in the user's file manager and returns without waiting for it. Returns
  /// false when the opener could not be started.
  virtual bool OpenFolder(const std::filesystem::path& folder) = 0;
};

/// The desktop's real actions: power-off through logind (polkit decides, and may ask for
/// the administrator password), folders through xdg-open. Programs are started directly
/// with an argument list, never through a shell, so a folder name cannot change what runs.
class TSystemActions final : public ISystemActions {
 public:
  /// `busAddress`: where logind answers, empty for the system bus. `fallbackPowerOff`: what
  /// powers off when logind cannot be reached; empty for `systemctl poweroff`. Tests give
  /// both, so no test can power the machine off.
  explicit TSystemActions(std::string busAddress = {}, std::function<bool()> fallbackPowerOff = {});
  /// Asks logind; runs the fallback only when no logind answers, or when polkit wants the
  /// password and no agent here can ask for it (systemctl in a terminal brings its own). A
  /// refusal by logind is final: the fallback would ask the same polkit again.
  bool PowerOff() override;
  bool OpenFolder(const std::filesystem::path& folder) override;

 private:
  std::string BusAddress;
  std::function<bool()> FallbackPowerOff;
};

/// Runs `program` with `arguments` (found on PATH) without a shell and waits for it.
/// Returns false when it could not be started or reported a failure.
bool RunProgram(const char* program, const std::vector<std::string>& arguments);

/// Starts `program` with `arguments` (found on PATH) without a shell and returns once it
/// runs, never waiting for it to end; it is not this process's child, so nothing has to
/// reap it. Returns false when it could not be started (not found, or its exec failed);
/// how it ends is not known here. Any thread.
bool StartProgram(const char* program, const std::vector<std::string>& arguments);

}  // namespace fennolux
