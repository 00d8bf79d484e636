// SPDX-License-Identifier: GPL-3.0-or-later
// The drive box's texts, the same on every system; the list itself is the system's
// (linux/DriveListUnit.cpp, windows/DriveListUnit.cpp).
#include "platform/DriveListUnit.h"

#include <utility>

#include "common/Format.h"

namespace fennolux {
namespace {

// Joins with one blank, or gives whichever is non-empty, so an empty vendor leaves no stray space.
std::string JoinedWords(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + " " + second;
}

}  // namespace

std::string DriveItemText(std::string_view displayName) {
  // The last ":)" is found first, then the nearest "(" before it, so "A (x:) (sdb1:)" yields
  // "[sdb1:] A (x:) ", the trailing blank kept; without a "(" before it the name is returned
  // unchanged.
  const size_t close = displayName.rfind(":)");
  if (close == std::string_view::npos) return std::string(displayName);
  const size_t open = displayName.rfind('(', close);
  if (open == std::string_view::npos) return std::string(displayName);
  return "[" + std::string(displayName.substr(open + 1, close - open - 1)) + ":] " +
         std::string(displayName.substr(0, open));
}

std::string DriveDisplayName(const TDriveItem& item, const TDriveWording& translate) {
  std::string name = item.Label;
  if (name.empty()) {
    // Optical is tested before Removable, so a removable CD drive without a label still reads "CD
    // Drive".
    const char* wording = item.Kind == TDriveKind::Optical ? TextCdDrive
                          : item.Removable                  ? TextRemovableDisk
                                                            : TextLocalDisk;
    name = translate ? translate(wording) : wording;
  }
  return name + " (" + item.Name + ":)";
}

std::string DriveText(const TDriveItem& item, const TDriveWording& translate) {
  // A size of 0 replaces the formatted amount with "no media"; vendor and model, when either
  // exists, go before it after a comma.
  std::string amount = FormatBytes(item.Size, translate);
  if (item.Size == 0) amount = translate ? translate(TextNoMedia) : TextNoMedia;
  const std::string names = JoinedWords(item.Vendor, item.Model);
  std::string text =
      DriveItemText(DriveDisplayName(item, translate)) + "(" + (names.empty() ? amount : names + ", " + amount) + ")";
  std::string marks;
  // Marks come in fixed order, system disk then needs password; the first is led by an em dash,
  // any later one by a comma.
  for (const auto& [marked, wording] : {std::pair{item.SystemDisk, TextSystemDisk}, std::pair{item.NeedsPassword, TextNeedsPassword}}) {
    if (!marked) continue;
    marks += marks.empty() ? " \u2014 " : ", ";
    marks += translate ? translate(wording) : wording;
  }
  return text + marks;
}

const char* DriveIconName(TDriveKind kind) {
  switch (kind) {
    case TDriveKind::UsbDrive:
      return "drive-removable-media-usb";
    case TDriveKind::FlashCard:
      return "media-flash";
    case TDriveKind::Optical:
      return "drive-optical";
    case TDriveKind::NoMedia:
      return "drive-removable-media";
    case TDriveKind::HardDisk:
      break;
  }
  // HardDisk, and any value the switch does not list, falls through to the hard-disk icon.
  return "drive-harddisk";
}

}  // namespace fennolux
