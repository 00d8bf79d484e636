// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/PrivilegesUnit.h"

namespace fennolux {
namespace {

// The four capabilities EffectiveSetText looks at, in the order it lists them. The expected
// strings in the tests below follow this order.
const cap_value_t MappedCapabilities[] = {CAP_DAC_READ_SEARCH, CAP_DAC_OVERRIDE, CAP_SYS_BOOT, CAP_SYS_ADMIN};

// Capabilities changed in a test must not leak into the other tests of this process, so
// each test changes them in a child. The child returns what went wrong, empty when nothing.
std::string InChild(const std::function<std::string()>& body) {
  // The pipe carries the child's failure text back to the parent, which reads until end of file.
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  // The child starts with the parent's capabilities and changes only its own. _exit skips exit
  // handlers and static destructors, so the forked copy of the test runner tears nothing down and
  // reports only through the pipe.
  if (child == 0) {
    ::close(pipeEnds[0]);
    const std::string failure = body();
    (void)!::write(pipeEnds[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  // read returns 0 only once the child has exited and every write end is closed. The parent closes
  // its own write end just above; without that, this loop would never end.
  std::string failure;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) failure.append(buffer, static_cast<size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A crash or a nonzero exit becomes a failure text even when the child wrote nothing. Otherwise
  // the text passes on as it came, and empty means the test passed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child died: " + failure;
  return failure;
}

// Sets the thread's permitted set to `permitted` and empties its effective set.
bool KeepOnlyPermitted(std::initializer_list<cap_value_t> permitted) {
  // cap_init starts with every flag cleared, so the listed capabilities become permitted while the
  // effective and inheritable sets end up empty. An empty list skips cap_set_flag and drops
  // everything.
  cap_t caps = ::cap_init();
  if (caps == nullptr) return false;
  const std::vector<cap_value_t> values(permitted);
  bool done = values.empty() || ::cap_set_flag(caps, CAP_PERMITTED, static_cast<int>(values.size()), values.data(),
                                               CAP_SET) == 0;
  // Applying fails if the list names a capability the thread does not already hold, since the
  // permitted set can only shrink. The set is freed on both paths.
  done = done && ::cap_set_proc(caps) == 0;
  ::cap_free(caps);
  return done;
}

// The result of cap_get_flag is not checked: a failed read leaves CAP_CLEAR, and the capability
// counts as not in force.
bool Effective(cap_value_t capability) {
  cap_t caps = ::cap_get_proc();
  cap_flag_value_t value = CAP_CLEAR;
  ::cap_get_flag(caps, capability, CAP_EFFECTIVE, &value);
  ::cap_free(caps);
  return value == CAP_SET;
}

bool Permitted(cap_value_t capability) {
  cap_t caps = ::cap_get_proc();
  cap_flag_value_t value = CAP_CLEAR;
  ::cap_get_flag(caps, capability, CAP_PERMITTED, &value);
  ::cap_free(caps);
  return value == CAP_SET;
}

// Names come back in lowercase, such as "cap_dac_read_search". A null from cap_to_name shows as
// "?".
std::string CapabilityName(cap_value_t capability) {
  char* name = ::cap_to_name(capability);
  const std::string text = name != nullptr ? name : "?";
  ::cap_free(name);
  return text;
}

// With CAP_DAC_OVERRIDE and CAP_SYS_ADMIN in force, this gives "{cap_dac_override,cap_sys_admin}".
// With none in force, it gives "{}".
std::string EffectiveSetText() {
  std::string text;
  for (const cap_value_t capability : MappedCapabilities) {
    if (Effective(capability)) text += (text.empty() ? "" : ",") + CapabilityName(capability);
  }
  return "{" + text + "}";
}

TEST(Privileges, UnknownNamesAndCapabilitiesNotHeldAreRefusedAndChangeNothing) {
  const std::string failure = InChild([] {
    // With nothing held, every mapped privilege name must fail with EPERM, for enabling and
    // disabling alike. Names outside the mapping, capability names and the empty name must fail
    // with EINVAL.
    if (!KeepOnlyPermitted({})) return std::string("could not drop the capabilities");
    std::string failures;
    const struct {
      const char* Name;
      bool Enable;
      int Code;
    } cases[] = {
        {"SeBackupPrivilege", true, EPERM},       {"SeRestorePrivilege", true, EPERM},
        {"SeShutdownPrivilege", true, EPERM},     {"SeManageVolumePrivilege", true, EPERM},
        {"SeShutdownPrivilege", false, EPERM},    {"SeDebugPrivilege", true, EINVAL},
        {"SeBackupPrivilegeX", true, EINVAL},     {"CAP_SYS_ADMIN", true, EINVAL},
        {"", false, EINVAL},
    };
    for (const auto& c : cases) {
      // Starts false, so a call that never writes it is caught by the check below, which expects
      // true.
      bool wasEnabled = false;
      const int code = EnablePrivilege(c.Name, c.Enable, wasEnabled);
      // As the design says: true on entry, unchanged by a failure.
      if (code != c.Code || !wasEnabled) {
        failures += std::string(c.Name) + ": code " + std::to_string(code) + " wasEnabled " +
                    (wasEnabled ? "true" : "false") + "; ";
      }
    }
    if (EffectiveSetText() != "{}") failures += "effective set became " + EffectiveSetText();
    return failures;
  });
  EXPECT_EQ(failure, "");
}

TEST(Privileges, HeldCapabilitiesSwitchOneByOneAndTellTheirPreviousState) {
  // The test needs all four capabilities permitted, as in a run as root. Otherwise the whole test
  // is skipped.
  for (const cap_value_t capability : MappedCapabilities) {
    if (!Permitted(capability)) GTEST_SKIP() << "the test process does not hold " << CapabilityName(capability);
  }
  const std::filesystem::path locked =
      std::filesystem::temp_directory_path() / ("fennolux-locked-" + std::to_string(::getpid()));
  std::ofstream(locked) << "x";
  // Mode 000 forbids reading even to the owner, so only a capability that overrides file
  // permissions lets the open below succeed.
  std::filesystem::permissions(locked, std::filesystem::perms::none);

  const std::string failure = InChild([&locked] {
    // Everything but the shutdown capability held, nothing in force.
    if (!KeepOnlyPermitted({CAP_DAC_READ_SEARCH, CAP_DAC_OVERRIDE, CAP_SYS_ADMIN})) {
      return std::string("could not set the capabilities");
    }
    std::string failures;
    // The mapping does what the privilege's name promises: backup reads what its mode forbids.
    const int before = ::open(locked.c_str(), O_RDONLY);
    if (before >= 0) {
      ::close(before);
      failures += "a mode 000 file opened before the backup privilege; ";
    }
    // Each step runs on the state the one before left. A repeated enable reports true, the
    // lowercase name must still match, and disabling backup twice reports true, then false, while
    // the other two stay in force.
    const struct {
      const char* Name;
      bool Enable;
      int Code;
      bool WasEnabled;
      const char* EffectiveAfter;
    } steps[] = {
        {"SeBackupPrivilege", true, 0, false, "{cap_dac_read_search}"},
        {"SeBackupPrivilege", true, 0, true, "{cap_dac_read_search}"},
        {"SeRestorePrivilege", true, 0, false, "{cap_dac_read_search,cap_dac_override}"},
        {"SeShutdownPrivilege", true, EPERM, true, "{cap_dac_read_search,cap_dac_override}"},
        {"semanagevolumeprivilege", true, 0, false, "{cap_dac_read_search,cap_dac_override,cap_sys_admin}"},
        {"SeBackupPrivilege", false, 0, true, "{cap_dac_override,cap_sys_admin}"},
        {"SeBackupPrivilege", false, 0, false, "{cap_dac_override,cap_sys_admin}"},
    };
    for (const auto& step : steps) {
      // Primed with the opposite of the expected answer, so a call that leaves it untouched fails
      // the check.
      bool wasEnabled = !step.WasEnabled;
      const int code = EnablePrivilege(step.Name, step.Enable, wasEnabled);
      if (code != step.Code || wasEnabled != step.WasEnabled || EffectiveSetText() != step.EffectiveAfter) {
        failures += std::string(step.Enable ? "enable " : "disable ") + step.Name + ": code " + std::to_string(code) +
                    " wasEnabled " + (wasEnabled ? "true" : "false") + " effective " + EffectiveSetText() + "; ";
      }
      // Right after the first step, backup is in force, so the mode 000 file must now open.
      if (&step == &steps[0]) {
        const int after = ::open(locked.c_str(), O_RDONLY);
        if (after < 0) failures += "the backup privilege did not open a mode 000 file; ";
        if (after >= 0) ::close(after);
      }
    }
    return failures;
  });
  // The parent made the file, so it removes it once the child is gone, whatever the child found.
  std::filesystem::remove(locked);
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace fennolux
