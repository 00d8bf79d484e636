// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Console.h"

#include <io.h>

#include <cstdio>

#include "common/windows/WindowsCalls.h"

namespace fennolux {

std::filesystem::path PathFromArgument(const std::string& argument) { return WideText(argument); }

bool StandardErrorIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

// Windows has no SIGPIPE: a write to a pipe whose reader went away fails by itself, and
// the failure is reported as on Linux. Nothing to switch, nothing to give back.
struct TIgnoreBrokenPipe::TSaved {};

TIgnoreBrokenPipe::TIgnoreBrokenPipe() = default;

TIgnoreBrokenPipe::~TIgnoreBrokenPipe() = default;

}  // namespace fennolux
