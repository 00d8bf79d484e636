// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/PageMemory.h"

#include <windows.h>

#include <cerrno>

namespace fennolux {

// Large pages would need SeLockMemoryPrivilege, which ordinary accounts lack: plain pages.
void* AllocatePages(size_t bytes) {
  void* memory = ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) errno = ENOMEM;
  return memory;
}

void FreePages(void* memory, size_t) noexcept {
  if (memory != nullptr) ::VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace fennolux
