// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace fennolux {

/// Writes `bytes` to a file that must not exist yet (O_EXCL), so no run ever replaces a
/// file, not even one another run is writing at the same moment. Returns false, writing
/// nothing, when the name is taken. Throws std::system_error for any other failure, after
/// removing what it had written, so no half-written file is left behind.
bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace fennolux
