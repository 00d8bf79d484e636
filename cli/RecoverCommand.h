// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "engine/OriginFilter.h"
#include "engine/RunReport.h"

namespace fennolux {

/// Exit codes of the command line.
enum TExitCode : int { ExitCompleted = 0, ExitFailed = 1, ExitUsage = 2, ExitAborted = 130 };

/// `fennolux-cli ...`: parses the arguments and runs the command. Returns the exit code.
int RunCommandLine(int argc, char** argv);

/// The summary `recover` prints on standard output once a run has ended, in English: how it
/// ended, the pictures saved in `outputFolder`, how far the search got, the time, and the
/// ranges that read as zeros, telling failed ones from ones never tried.
std::string RunSummaryText(const TRunReport& report, const std::string& outputFolder,
                           uint8_t filterMode = KeepEveryPicture);

}  // namespace fennolux
