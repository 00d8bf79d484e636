// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fennolux
