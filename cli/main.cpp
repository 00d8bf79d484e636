// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RecoverCommand.h"

int main(int argc, char** argv) { return fennolux::RunCommandLine(argc, argv); }
