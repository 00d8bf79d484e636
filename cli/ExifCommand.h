// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace fennolux {

/// `fennolux-cli exif [--json] FILE...`: prints what the origin filter's probe sees in
/// each picture. Returns the exit code: 0, or 1 when a file could not be read.
int RunExifCommand(const std::vector<std::string>& args);

/// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);

}  // namespace fennolux
