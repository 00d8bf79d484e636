// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace fennolux {

/// True when standard error is a terminal, where progress lines rewrite themselves.
bool StandardErrorIsTerminal();

/// While it lives, a reader that goes away (`| head`, `| true`) makes a write fail with
/// EPIPE, which is reported, instead of ending the program silently halfway through the
/// summary; the old handling comes back when it goes. Per system (cli/linux/Console.cpp).
class TIgnoreBrokenPipe {
 public:
  TIgnoreBrokenPipe();
  ~TIgnoreBrokenPipe();
  TIgnoreBrokenPipe(const TIgnoreBrokenPipe&) = delete;
  TIgnoreBrokenPipe& operator=(const TIgnoreBrokenPipe&) = delete;

 private:
  struct TSaved;
  std::unique_ptr<TSaved> Saved;
};

}  // namespace fennolux
