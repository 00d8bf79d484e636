// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Console.h"

#include <signal.h>
#include <unistd.h>

namespace fennolux {

// Linux paths are bytes, taken as they are.
std::filesystem::path PathFromArgument(const std::string& argument) { return argument; }

// isatty returns 1 only for a terminal; a pipe or a file gives 0.
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

struct TIgnoreBrokenPipe::TSaved {
  struct sigaction Previous {};
};

// Saved is set only when sigaction succeeded, so the destructor restores only an action that was
// really replaced.
TIgnoreBrokenPipe::TIgnoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  auto saved = std::make_unique<TSaved>();
  if (::sigaction(SIGPIPE, &ignore, &saved->Previous) == 0) Saved = std::move(saved);
}

// Puts back the SIGPIPE action that was in force before.
TIgnoreBrokenPipe::~TIgnoreBrokenPipe() {
  if (Saved) ::sigaction(SIGPIPE, &Saved->Previous, nullptr);
}

}  // namespace fennolux
