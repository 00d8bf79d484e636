// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/Format.h"

namespace fennolux {

/// What asking udisks2 for a device gives: a read-only descriptor, or why there is none.
struct TDeviceDescriptor {
  /// Open for reading only, owned by the caller (who closes it); -1 when there is none.
  int Descriptor = -1;
  /// errno of the failed step; 0 with a descriptor, and 0 where the advice says it all.
  int OsError = 0;
  /// What the user can do about it (the wordings below, with the device path), translated
  /// one by one by whoever shows them; empty when the OS error says it all.
  std::vector<TFilledWording> Advice;
};

/// Asks udisks2 on the bus for a read-only descriptor of the block device `devicePath`
/// (Manager.ResolveDevice finds its object, Block.OpenDevice with mode "r" opens it; polkit
/// may ask the user for the administrator password). When udisks is missing, refuses,
/// does not know the device or hands over a descriptor that could write, gives none, with
/// advice on what to do (sudo, or the disk group). `busAddress`: empty for the system bus;
/// tests give a private one. May wait while the user types a password (at most five
/// minutes); once `abortRequested` (may be null) is set it stops waiting and gives none
/// with ECANCELED. Knows nothing of runs or volumes: app/DeviceOpener.h makes the volume.
/// Any thread.
TDeviceDescriptor OpenDeviceThroughUdisks(const std::string& devicePath, const std::string& busAddress = {},
                                          const std::atomic<bool>* abortRequested = nullptr);

/// The English advice for each way udisks can fail, with "%1" for the device path; each
/// doubles as a translation key.
inline constexpr const char* TextNoDeviceService =
    "No desktop service (udisks2) can open %1 for you here. Run the program with sudo, or "
    "add yourself to the disk group (sudo usermod -aG disk $USER, then log in again).";
inline constexpr const char* TextDeviceAccessRefused =
    "Reading %1 was not allowed: the administrator password was not given. Start again and "
    "enter it when asked, run the program with sudo, or add yourself to the disk group "
    "(sudo usermod -aG disk $USER, then log in again).";
inline constexpr const char* TextDeviceAccessCannotAsk =
    "Reading %1 needs the administrator password, but nothing in this session can ask for "
    "it (no polkit agent: a remote or text-only login). Run the program with sudo, or add "
    "yourself to the disk group (sudo usermod -aG disk $USER, then log in again).";
inline constexpr const char* TextDeviceUnknown =
    "The desktop service (udisks2) does not know %1 as a drive. Run the program with sudo, "
    "or add yourself to the disk group (sudo usermod -aG disk $USER, then log in again).";
inline constexpr const char* TextDeviceServiceFailed =
    "The desktop service (udisks2) could not open %1. Check the drive, or run the program "
    "with sudo.";

inline constexpr const char* TextDeviceServiceGaveWritable =
    "The desktop service (udisks2) opened %1 for writing, though only reading was asked for. "
    "The drive was not used, so that nothing can be written to it: run the program with sudo.";

/// What udisks2 said of its own when it failed, after the advice ("%1": its words, in
/// English as it gives them).
inline constexpr const char* TextDeviceServiceSays = "udisks2 says: %1";

/// Every advice above, for a front end that translates the advice in a run's reason.
inline constexpr const char* DeviceAccessWordings[] = {TextNoDeviceService, TextDeviceAccessRefused,
                                                       TextDeviceAccessCannotAsk, TextDeviceUnknown,
                                                       TextDeviceServiceFailed, TextDeviceServiceGaveWritable};

}  // namespace fennolux
