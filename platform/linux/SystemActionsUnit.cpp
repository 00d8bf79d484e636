// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemActionsUnit.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/PowerOffUnit.h"

extern char** environ;

namespace fennolux {
namespace {

std::vector<char*> ArgumentList(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The file execvp would run for `program`, empty when there is none. The search is done
// before the fork: a child of a threaded program may make only async-signal-safe calls.
std::string FindProgram(const char* program) {
  if (std::strchr(program, '/') != nullptr) return program;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/bin:/usr/bin";  // glibc's default
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty entry is the current folder, as for execvp.
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool RunProgram(const char* program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv = ArgumentList(program, arguments);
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

bool StartProgram(const char* program, const std::vector<std::string>& arguments) {
  const std::string file = FindProgram(program);
  if (file.empty()) return false;
  std::vector<char*> argv = ArgumentList(program, arguments);
  // The program's exec closes the write end; a failed exec sends its errno through it first.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (middle == 0) {
    // The middle child ends at once, so the program becomes init's child: no one here
    // waits for it, and it leaves no zombie behind however long it runs.
    const pid_t child = ::fork();
    if (child > 0) ::_exit(0);
    if (child == 0) {
      // An ignored SIGPIPE would be inherited across exec (see RunProgram).
      struct sigaction defaults {};
      defaults.sa_handler = SIG_DFL;
      sigemptyset(&defaults.sa_mask);
      ::sigaction(SIGPIPE, &defaults, nullptr);
      ::execv(file.c_str(), argv.data());
    }
    // The fork or the exec failed.
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  return got == 0;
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
  // xdg-open may stay for as long as the file manager it starts (kde-open, a terminal
  // browser): waiting for it would freeze the window that asked.
  return StartProgram("xdg-open", {folder.string()});
}

}  // namespace fennolux
