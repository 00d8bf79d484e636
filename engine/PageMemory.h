// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace fennolux {

/// Zeroed memory in whole pages straight from the OS, for the scan window's ring and the
/// carver's path marks: megabytes that live as long as a run, asked to sit on large pages
/// where the system has them, so the hot loops over them miss the TLB less. Returns null,
/// with errno set, when the system has none to give. Any thread.
void* AllocatePages(size_t bytes);

/// Gives back memory from AllocatePages; `bytes` as it was asked for. Null does nothing.
void FreePages(void* memory, size_t bytes) noexcept;

}  // namespace fennolux
