// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Console.h"

#include <io.h>

#include <cstdio>

namespace fennolux {

bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

// Windows has no SIGPIPE: a write to a pipe whose reader went away fails by itself, and
// the failure is reported as on Linux. Nothing to switch, nothing to give back.
struct TIgnoreBrokenPipe::TSaved {};

TIgnoreBrokenPipe::TIgnoreBrokenPipe() = default;

TIgnoreBrokenPipe::~TIgnoreBrokenPipe() = default;

}  // namespace fennolux
