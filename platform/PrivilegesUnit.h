// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace fennolux {

/// Switches one privilege of the running thread on (`enable` true) or off. `name` is a
/// Windows privilege name, matched without regard to letter case, standing for the Linux
/// capability that allows the same:
///   SeBackupPrivilege       CAP_DAC_READ_SEARCH (read any file and device)
///   SeRestorePrivilege      CAP_DAC_OVERRIDE    (write any file)
///   SeShutdownPrivilege     CAP_SYS_BOOT        (power the machine off)
///   SeManageVolumePrivilege CAP_SYS_ADMIN       (volume and device administration)
/// Enabling raises the capability in the effective set, disabling lowers it; either is
/// possible only for a capability in the permitted set, so the process holds it.
/// `wasEnabled` is set to true on entry and, after a successful switch, to whether the
/// capability was in the effective set before it; after a failure it stays true.
/// Returns 0 on success, EINVAL for an unknown name, EPERM when the process does not hold
/// the capability (nothing changes then), or the errno of a failed capability call.
/// Never throws. Capabilities belong to a thread: the switch holds for the calling thread
/// and for the threads it starts afterwards, so call it on the main thread before starting
/// a worker that needs it.
int EnablePrivilege(std::string_view name, bool enable, bool& wasEnabled);

}  // namespace fennolux
