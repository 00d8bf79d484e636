// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace fennolux::test {

/// The shared folder of real pictures: $FENNOLUX_CORPUS_DIR, else the one configured at build time.
std::filesystem::path CorpusFolder();

/// Every byte of a file; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

}  // namespace fennolux::test
