// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <string>

#include "engine/DiscExtractorUnit.h"
#include "engine/RecoveryThreadUnit.h"
#include "engine/RunChecks.h"
#include "engine/Volume.h"

namespace fennolux {

/// How a front end run by an ordinary user reaches a drive it may not open itself.
struct TDeviceAccess {
  /// The bus udisks2 answers on: empty for the system bus; tests give a private one.
  std::string BusAddress;
  /// The first try, by path; udisks is asked only when it is refused.
  TVolumeOpener OpenByPath = &OpenVolume;
  /// The run's cancel flag (not owned; null: none). Once it is set the open stops waiting
  /// for polkit's password dialog, so a cancelled run or a closing window is not held up.
  const std::atomic<bool>* AbortRequested = nullptr;
};

/// Asks udisks2 on the bus for a read-only descriptor of the block device `devicePath`
/// (Manager.ResolveDevice finds its object, Block.OpenDevice with mode "r" opens it; polkit
/// may ask the user for the administrator password) and makes the volume from it, as
/// OpenVolumeFromDescriptor does. When udisks is missing, refuses or does not know the
/// device, gives OpenFailed with `info.Advice` saying what to do (sudo, or the disk group).
/// May wait while the user types a password (at most five minutes); once
/// `abortRequested` (may be null) is set it stops waiting and gives OpenFailed with
/// ECANCELED. Any thread.
TOpenResult OpenVolumeThroughUdisks(const std::string& devicePath, TVolumeInfo& info,
                                    const std::string& busAddress = {},
                                    const std::atomic<bool>* abortRequested = nullptr);

/// The opener front ends give the run: opens by path, and when that is refused for lack of
/// rights (EACCES, EPERM) on a block device, asks udisks2 instead. Image files and every
/// other failure come back as the first try gave them. Called on the run's worker.
TVolumeOpener MakeDeviceOpener(TDeviceAccess access = {});

/// How the run should check `source` when it opens it with MakeDeviceOpener: a block
/// device's readability is the opener's business (udisks may grant what the path does not),
/// anything else must be readable by path. Any thread.
TSourceAccess DeviceOpenerAccessFor(const std::string& source);

/// Gives `run` the way both front ends reach its source (`run.SourceDrive`, set before):
/// MakeDeviceOpener with the run's own cancel flag, so a cancel stops a wait for the
/// password, and the TSourceAccess that goes with it (DeviceOpenerAccessFor). The caller's
/// check before the run must use DeviceOpenerAccessFor too. Before Start; any thread.
void UseDeviceAccess(TRecoveryThread& run, TDeviceAccess access = {});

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
