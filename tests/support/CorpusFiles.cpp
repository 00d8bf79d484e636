// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/CorpusFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fennolux::test {

std::filesystem::path CorpusFolder() {
  // A set, non-empty variable wins; an unset or empty one falls back to the path compiled in as
  // FENNOLUX_CORPUS_DIR.
  if (const char* folder = std::getenv("FENNOLUX_CORPUS_DIR"); folder != nullptr && *folder != '\0') return folder;
  return FENNOLUX_CORPUS_DIR;
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that won't open leaves the stream failed, so the range is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace fennolux::test
