// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace fennolux {

/// The path a command-line argument names; arguments are UTF-8 (on Windows through the
/// program's manifest), which the C++ library would otherwise read in the C library's code
/// page there. Per system (cli/linux/Console.cpp, cli/windows/Console.cpp).
std::filesystem::path PathFromArgument(const std::string& argument);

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
