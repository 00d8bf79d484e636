// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunEnvironment.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <vector>

namespace fennolux {
namespace {

// Looks up the account name with the reentrant getpwuid_r, using a 16 KiB buffer. An error, or no
// entry for the uid, gives an empty name instead of failing.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

}  // namespace

TExecutionEnvironment ThisExecutionEnvironment() {
  TExecutionEnvironment environment;
  utsname system{};
  // When uname fails, System keeps its default value and only the user fields are filled in.
  if (::uname(&system) == 0) {
    environment.System = TExecutionEnvironment::TSystem{system.sysname, system.release, system.version,
                                                        system.nodename, system.machine};
  }
  const uid_t uid = ::getuid();
  environment.UserId = std::to_string(uid);
  environment.UserName = UserName(uid);
  return environment;
}

// to_time_t drops the part below a second. The 20-character ISO 8601 UTC text fits the 32-byte
// buffer.
std::string UtcTimeText(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace fennolux
