// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fennolux {

/// Where the exif command prints and how it reads; tests swap the read call to make a
/// read fail the way a bad sector does.
struct TExifCommandIo {
  std::FILE* Out = stdout;
  std::FILE* Err = stderr;
  std::function<std::ptrdiff_t(int fd, void* buffer, size_t count)> Read;  ///< empty: the system's read
};

/// `fennolux-cli exif [--json] FILE...`: prints what the origin filter's probe sees in
/// each picture, one block (or one JSON line) per file, in the order given. A file that
/// cannot be read, or is no regular file, gets its reason in its own block and the
/// command goes on with the next. Reads at most TJpegCarver::MaxPictureSize bytes of a
/// file plus one, the one telling that it is larger than any picture recovery saves.
/// Returns the exit code: 0, 1 when a file could not be read, 2 for a usage error.
int RunExifCommand(const std::vector<std::string>& args, const TExifCommandIo& io = {});

/// `text` as a JSON string literal, quotes included. Every line it is part of parses as
/// JSON: well-formed UTF-8 stays as it is, a byte that is not part of well-formed UTF-8
/// becomes \u00XX, the character of the same number in Latin-1 (a file name in an old
/// 8-bit encoding thus stays readable), control characters become \u00XX too.
std::string JsonString(const std::string& text);

}  // namespace fennolux
