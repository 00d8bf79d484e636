// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace fennolux {

/// `fennolux-cli version [--json] [--key NAME]... [FILE]`: prints the version record of FILE
/// (the program's own file without one): one "Field: value" line per field of
/// TApFileVersionInformation, or with --json one JSON object whose keys are the field names
/// and whose AdditionalKeys is an object. The further keys are the --key names in order,
/// or "Last Compile" (the build's time, as the window asks for it) when none is given.
/// Returns the exit code: 0, 1 when FILE is missing or cannot be looked at, 2 for a usage error.
int RunVersionCommand(const std::vector<std::string>& args, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace fennolux
