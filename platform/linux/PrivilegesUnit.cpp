// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PrivilegesUnit.h"

#include <sys/capability.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <strings.h>

namespace fennolux {
namespace {

// One Windows privilege name and the Linux capability that stands in for it.
struct TPrivilegeName {
  const char* Name;
  cap_value_t Capability;
};

constexpr TPrivilegeName PrivilegeNames[] = {
    {"SeBackupPrivilege", CAP_DAC_READ_SEARCH},
    {"SeRestorePrivilege", CAP_DAC_OVERRIDE},
    {"SeShutdownPrivilege", CAP_SYS_BOOT},
    {"SeManageVolumePrivilege", CAP_SYS_ADMIN},
};

// Windows looks privilege names up without regard to letter case; so do we.
std::optional<cap_value_t> CapabilityOf(std::string_view name) {
  // Linear scan of the four entries. Lengths are compared first, so strncasecmp never reads past
  // the end of the unterminated view. For example, "seshutdownprivilege" matches CAP_SYS_BOOT,
  // while "SeShutdown" fails on length and yields nullopt.
  for (const TPrivilegeName& entry : PrivilegeNames) {
    const std::string_view known(entry.Name);
    if (name.size() == known.size() && ::strncasecmp(name.data(), known.data(), known.size()) == 0) {
      return entry.Capability;
    }
  }
  return std::nullopt;
}

// Deleter that hands the state from cap_get_proc back to cap_free on every return path.
struct TCapFree {
  void operator()(_cap_struct* caps) const { ::cap_free(caps); }
};
using TCapState = std::unique_ptr<_cap_struct, TCapFree>;

}  // namespace

// Returns 0 or a positive errno value. wasEnabled is set to true first and stays true on every
// error return.
int EnablePrivilege(std::string_view name, bool enable, bool& wasEnabled) {
  wasEnabled = true;
  const std::optional<cap_value_t> capability = CapabilityOf(name);
  if (!capability) return EINVAL;
  const TCapState caps(::cap_get_proc());
  if (!caps) return errno;
  cap_flag_value_t permitted = CAP_CLEAR;
  cap_flag_value_t effective = CAP_CLEAR;
  if (::cap_get_flag(caps.get(), *capability, CAP_PERMITTED, &permitted) != 0) return errno;
  if (::cap_get_flag(caps.get(), *capability, CAP_EFFECTIVE, &effective) != 0) return errno;
  // Outside the permitted set the capability is not the process's to switch, either way.
  if (permitted != CAP_SET) return EPERM;
  // cap_set_flag takes an array; this is a one-element one.
  const cap_value_t one[] = {*capability};
  if (::cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, one, enable ? CAP_SET : CAP_CLEAR) != 0) return errno;
  // Only the effective flag changed, so the permitted and inheritable sets are written back as
  // they were read.
  if (::cap_set_proc(caps.get()) != 0) return errno;
  // Reports the state before the change: disabling a capability that was effective returns 0 with
  // wasEnabled true.
  wasEnabled = effective == CAP_SET;
  return 0;
}

}  // namespace fennolux
