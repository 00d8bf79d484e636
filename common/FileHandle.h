// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>

namespace fennolux {

/// Owns an open file descriptor (or -1) and closes it on every way out.
/// Thread contract: like the descriptor itself, one owner at a time.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : Fd(fd) {}
  ~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  const int Fd;
};

}  // namespace fennolux
