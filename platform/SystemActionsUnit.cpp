// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemActionsUnit.h"

#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "platform/PowerOffUnit.h"

extern char** environ;

namespace fennolux {

bool RunProgram(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // An ignored SIGPIPE would be inherited across exec (the command line ignores it while it
  // prints); the programs started here get the default handling they expect.
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program, nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  // xdg-open and systemctl return quickly once they have handed the request on; reaping
  // them here keeps no zombie behind.
  int status = 0;
  if (::waitpid(child, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TSystemActions::TSystemActions(std::string busAddress, std::function<bool()> fallbackPowerOff)
    : BusAddress(std::move(busAddress)), FallbackPowerOff(std::move(fallbackPowerOff)) {
  if (!FallbackPowerOff) FallbackPowerOff = [] { return RunProgram("systemctl", {"poweroff"}); };
}

bool TSystemActions::PowerOff() {
  switch (PowerOffThroughLogind(BusAddress)) {
    case TLogindAnswer::Accepted: return true;
    case TLogindAnswer::Refused: return false;
    // systemctl, run from a terminal, brings a text agent of its own that can ask.
    case TLogindAnswer::CannotAsk: break;
    case TLogindAnswer::Unreachable: break;
  }
  return FallbackPowerOff();
}

bool TSystemActions::OpenFolder(const std::filesystem::path& folder) {
  return RunProgram("xdg-open", {folder.string()});
}

}  // namespace fennolux
