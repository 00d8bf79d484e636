// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <string>

#include "engine/RunChecks.h"
#include "engine/Volume.h"

namespace fennolux {

/// How a front end run by an ordinary user reaches a drive it may not open itself.
struct TDeviceAccess {
  /// The bus udisks2 answers on: empty for the system bus; tests give a private one.
  std::string BusAddress;
  /// The first try, by path; udisks is asked only when it is refused. Empty: OpenVolume.
  TVolumeOpener OpenByPath;
  /// The run's cancel flag (not owned; null: none). Once it is set the open stops waiting
  /// for polkit's password dialog, so a cancelled run or a closing window is not held up.
  const std::atomic<bool>* AbortRequested = nullptr;
};

/// Asks udisks2 for a read-only descriptor of the block device `devicePath`
/// (OpenDeviceThroughUdisks) and makes the engine's volume from it, as
/// OpenVolumeFromDescriptor does. When udisks is missing, refuses or does not know the
/// device, gives OpenFailed with `info.Advice` saying what to do (sudo, or the disk group);
/// once `abortRequested` (may be null) is set it stops waiting for the password and gives
/// OpenFailed with ECANCELED. Any thread.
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

}  // namespace fennolux
