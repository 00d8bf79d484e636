// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemActionsUnit.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fennolux {

bool RunProgram(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, program, nullptr, nullptr, argv.data(), environ) != 0) return false;
  // xdg-open and systemctl return quickly once they have handed the request on; reaping
  // them here keeps no zombie behind.
  int status = 0;
  if (::waitpid(child, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TSystemActions::PowerOff() { return RunProgram("systemctl", {"poweroff"}); }

bool TSystemActions::OpenFolder(const std::filesystem::path& folder) {
  return RunProgram("xdg-open", {folder.string()});
}

}  // namespace fennolux
