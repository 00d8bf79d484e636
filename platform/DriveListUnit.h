// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fennolux {

/// Where the drive list is read from. Tests point all three at fake trees.
struct TDriveRoots {
  std::filesystem::path Sysfs = "/sys";      ///< block devices: Sysfs/block/<name>
  std::filesystem::path Dev = "/dev";        ///< labels: Dev/disk/by-label
  std::filesystem::path Udev = "/run/udev";  ///< udev's records: Udev/data/b<major>:<minor>
  /// The mounts, to find the disk that holds "/" (the running system).
  std::filesystem::path MountInfo = "/proc/self/mountinfo";
};

/// What kind of drive an item is; it decides the icon and the name shown without a label.
enum class TDriveKind {
  HardDisk,   ///< a fixed disk or one of its partitions, also NVMe, loop and mapped devices
  UsbDrive,   ///< a USB stick or USB disk
  FlashCard,  ///< a memory card: in an SD/MMC slot, or in a USB card reader
  Optical,    ///< a CD/DVD/BD drive, with or without a disc
  NoMedia,    ///< a removable-media drive (an empty card reader) with nothing in it
};

/// One entry of the drive box.
struct TDriveItem {
  std::string Path;       ///< the device to open, "/dev/sdb1"; always below /dev, whatever TDriveRoots::Dev says
  std::string Name;       ///< the kernel's name, "sdb1"
  std::string Text;       ///< what the box shows: "[sdb1:] CANON_DC (Generic SD/MMC, 7.4 GiB)"
  std::string Vendor;     ///< trimmed, may be empty
  std::string Model;      ///< trimmed, may be empty; a loop device's backing file name
  uint64_t Size = 0;      ///< bytes; 0 for a drive without media
  bool Removable = false; ///< the medium can be taken out (the kernel's flag, or an SD card)
  bool Partition = false; ///< a partition of the disk listed just before it
  std::string Bus;        ///< lower case: "usb", "ata", "scsi", "mmc", "nvme", "virtio", ...; empty when unknown
  std::string Label;      ///< the file-system label udev found, empty when none
  TDriveKind Kind = TDriveKind::HardDisk;
  std::string Icon;       ///< freedesktop icon name for Kind (DriveIconName)
  bool SystemDisk = false;    ///< on the disk that holds the running system (the mount of "/"), or that disk
  bool NeedsPassword = false; ///< the user may not read the device node: reading it asks for the administrator
};

/// Fills `list` (cleared first) with the drives under `roots`: every whole disk of
/// Sysfs/block in name order ("sda" before "sdb", "mmcblk0p2" before "mmcblk0p10"), each
/// followed by its partitions. The disk that holds the mount of "/" (through device-mapper
/// too) is marked SystemDisk with all its partitions; a device node the user is refused
/// reading (access R_OK fails with EACCES or EPERM, at Dev/<node>) is marked NeedsPassword.
/// Left out: ram and zram devices, loop devices without a
/// backing file, and devices of size 0 unless they take removable media (an empty card
/// reader or an optical drive without a disc stays, as kind NoMedia or Optical, size 0).
/// `allDrives` false keeps only drives that are removable, not optical, and on the USB bus
/// or on a bus nobody reports. Reads only files (sysfs attributes, udev's records,
/// /dev/disk/by-label links), never a device, so it needs no privilege. Never throws for a
/// missing or unreadable file: a drive shows what could be read, no tree gives an empty
/// list. Any thread may call it.
void EnumerateDrives(std::vector<TDriveItem>& list, bool allDrives, const TDriveRoots& roots = {});

/// The item text derived from a display name `displayName` of the form "Name (sdb1:)":
/// "[" + kernel name + ":] " + everything before the opening parenthesis, so
/// "CANON_DC (sdb1:)" gives "[sdb1:] CANON_DC " and "Local Disk (C:)" gives "[C:] Local Disk "
/// (both with their trailing blank). The last "(…:)" counts, so a label that holds ":)"
/// itself cannot take the kernel name's place. A name without one is returned unchanged.
std::string DriveItemText(std::string_view displayName);

/// The drive box's words for a drive without a label and one without a medium; each
/// doubles as a translation key.
inline constexpr const char* TextCdDrive = "CD Drive";
inline constexpr const char* TextRemovableDisk = "Removable Disk";
inline constexpr const char* TextLocalDisk = "Local Disk";
inline constexpr const char* TextNoMedia = "no media";
/// The marks after an item's text, before any folder is chosen: the disk the running system
/// is on, and a drive that only the administrator's password opens.
inline constexpr const char* TextSystemDisk = "system disk";
inline constexpr const char* TextNeedsPassword = "needs password";

/// Turns one of the English wordings an item text may hold ("Local Disk", "Removable Disk",
/// "CD Drive", "no media") into the language in force; the wordings double as its keys.
using TDriveWording = std::function<std::string(std::string_view english)>;

/// The display name the box derives the item text from: the label, or the kind's name when
/// there is none ("Local Disk", "Removable Disk", "CD Drive"), then " (" + kernel name + ":)".
/// An empty `translate` keeps the English wordings.
std::string DriveDisplayName(const TDriveItem& item, const TDriveWording& translate = {});

/// The item text: DriveItemText of the display name, then vendor, model and size (or "no
/// media") in parentheses, so two cards of one kind can be told apart, then the marks
/// ("system disk", "needs password") after a dash. EnumerateDrives fills
/// TDriveItem::Text with the English form; the window calls this again on its own thread
/// with its translation to show the language in force.
std::string DriveText(const TDriveItem& item, const TDriveWording& translate = {});

/// The freedesktop icon theme name for a kind: drive-harddisk, drive-removable-media-usb,
/// media-flash, drive-optical, drive-removable-media.
const char* DriveIconName(TDriveKind kind);

}  // namespace fennolux
