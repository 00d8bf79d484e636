// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DrivesCommand.h"

#include "cli/ExifCommand.h"
#include "common/Utf8Text.h"

namespace fennolux {
namespace {

// Characters, not bytes, so a label in any script keeps the path column straight.
size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  // Each step moves past one UTF-8 character, or one byte when Utf8CharLength gives 0 for bytes
  // that are not well-formed, so the loop always advances; "é" as two bytes counts 1.
  for (size_t i = 0; i < text.size(); ++count) {
    const size_t length = Utf8CharLength(text.substr(i));
    i += length > 0 ? length : 1;
  }
  return count;
}

// An unknown bus or label becomes the bare JSON null, not an empty quoted string.
std::string JsonStringOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

}  // namespace

int RunDrivesCommand(const std::vector<std::string>& args, const TDrivesCommandIo& io) {
  bool all = false;
  bool json = false;
  // Arguments are taken in order and the first one that ends the command wins: "--bogus --help"
  // exits 2, "--help --bogus" prints the usage and exits 0.
  for (const std::string& arg : args) {
    if (arg == "--all") {
      all = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs("Usage: fennolux-cli drives [--all] [--json]\n"
                 "Lists the drives pictures can be recovered from, as the window's drive box does,\n"
                 "each with the device path to give 'recover'. Without --all only removable USB\n"
                 "drives and card readers are listed; --all adds fixed disks, optical drives and\n"
                 "SD slots. Disks are listed with their partitions after them.\n"
                 "--json prints one object per line: {\"path\", \"text\", \"size\" (bytes),\n"
                 "\"removable\", \"bus\", \"label\", \"icon\"}; bus and label are null when unknown.\n",
                 io.Out);
      return 0;
    } else {
      std::fprintf(io.Err, "fennolux-cli: drives takes no %s\nTry 'fennolux-cli drives --help'.\n",
                   PrintableText(arg).c_str());
      return 2;
    }
  }
  std::vector<TDriveItem> drives;
  // `all` widens the list from removable drives to every drive the window's box would offer with
  // that choice.
  EnumerateDrives(drives, all, io.Roots);
  // JSON output skips the empty-list message below, so with no drives it prints nothing and still
  // exits 0.
  if (json) {
    for (const TDriveItem& drive : drives) {
      std::fprintf(io.Out,
                   "{\"path\": %s, \"text\": %s, \"size\": %llu, \"removable\": %s, \"bus\": %s, \"label\": %s, "
                   "\"icon\": %s}\n",
                   JsonString(drive.Path).c_str(), JsonString(drive.Text).c_str(),
                   static_cast<unsigned long long>(drive.Size), drive.Removable ? "true" : "false",
                   JsonStringOrNull(drive.Bus).c_str(), JsonStringOrNull(drive.Label).c_str(),
                   JsonString(drive.Icon).c_str());
    }
    return 0;
  }
  if (drives.empty()) {
    // The hint goes to stderr and the exit code stays 0: finding no drive is not a usage error.
    std::fputs(all ? "No drives found.\n"
                   : "No removable USB drive or card reader found. 'fennolux-cli drives --all' lists every drive.\n",
               io.Err);
    return 0;
  }
  // Names, models and labels come from the devices and from whoever named a loop device's
  // file: none of them may move the cursor, clear the screen or turn the line around.
  size_t width = 0;
  // The width is measured on the same printable text that is printed, so the padding matches; with
  // texts of 10 and 14 characters the shorter gets 4 spaces before the two-space gap.
  for (const TDriveItem& drive : drives) width = std::max(width, CharacterCount(PrintableText(drive.Text)));
  for (const TDriveItem& drive : drives) {
    const std::string text = PrintableText(drive.Text);
    std::fprintf(io.Out, "%s%*s  %s\n", text.c_str(), static_cast<int>(width - CharacterCount(text)), "",
                 PrintableText(drive.Path).c_str());
  }
  return 0;
}

}  // namespace fennolux
