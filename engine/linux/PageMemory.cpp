// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/PageMemory.h"

#include <sys/mman.h>

namespace fennolux {

// Maps anonymous private memory, which the kernel hands out zero-filled; returns null rather than
// throwing when the mapping fails.
void* AllocatePages(size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  // The huge-page hint's result is ignored, since the mapping works without it.
  return memory;
}

// `bytes` must match the size given to AllocatePages; a null pointer does nothing.
void FreePages(void* memory, size_t bytes) noexcept {
  if (memory != nullptr) ::munmap(memory, bytes);
}

}  // namespace fennolux
