// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace fennolux {

/// Exit codes of the command line.
enum TExitCode : int { ExitCompleted = 0, ExitFailed = 1, ExitUsage = 2, ExitAborted = 130 };

/// `fennolux-cli ...`: parses the arguments and runs the command. Returns the exit code.
int RunCommandLine(int argc, char** argv);

}  // namespace fennolux
