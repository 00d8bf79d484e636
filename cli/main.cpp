// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <exception>

#include "cli/RecoverCommand.h"
#include "common/Utf8Text.h"

int main(int argc, char** argv) {
  // The commands report their own failures; this is the last net, so that an unforeseen
  // exception still ends with its reason and the lines printed so far instead of an abort.
  try {
    return fennolux::RunCommandLine(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "fennolux-cli: %s\nThis is a fault in fennolux-cli; please report it.\n",
                 fennolux::PrintableText(e.what()).c_str());
  } catch (...) {
    std::fflush(stdout);
    std::fputs("fennolux-cli: unexpected failure\nThis is a fault in fennolux-cli; please report it.\n", stderr);
  }
  return fennolux::ExitFailed;
}
