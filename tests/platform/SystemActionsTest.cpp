// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/SystemActionsUnit.h"

namespace fennolux {
namespace {

TEST(SystemActions, RunProgramTellsSuccessFromFailureAndFromAMissingProgram) {
  EXPECT_TRUE(RunProgram("true", {}));
  EXPECT_FALSE(RunProgram("false", {}));
  EXPECT_FALSE(RunProgram("fennolux-no-such-program", {}));
  // Arguments reach the program as they are, never through a shell.
  EXPECT_TRUE(RunProgram("test", {"a b;c", "=", "a b;c"}));
  EXPECT_FALSE(RunProgram("test", {"$(true)", "=", ""}));
}

TEST(SystemActions, StartedProgramsGetTheDefaultBrokenPipeHandling) {
  // The command line ignores SIGPIPE while it prints; what it starts must not inherit that.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  // Bit 13 of the kernel's ignored-signal mask is SIGPIPE; grep inherits it from bash.
  const bool clean = RunProgram(
      "bash", {"-c", "s=$(grep SigIgn /proc/self/status); m=$((16#${s##*[[:space:]]})); (( (m & 4096) == 0 ))"});
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(clean);
}

}  // namespace
}  // namespace fennolux
