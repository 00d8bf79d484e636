// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PrivilegesUnit.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

#include "common/windows/WindowsCalls.h"

namespace fennolux {
namespace {

// The four privileges the program may switch; any other name is refused like on Linux.
constexpr const char* KnownPrivileges[] = {"SeBackupPrivilege", "SeRestorePrivilege", "SeShutdownPrivilege",
                                           "SeManageVolumePrivilege"};

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

int EnablePrivilege(std::string_view name, bool enable, bool& wasEnabled) {
  wasEnabled = true;
  const auto known = std::find_if(std::begin(KnownPrivileges), std::end(KnownPrivileges),
                                  [&](const char* privilege) { return SameLetters(privilege, name); });
  if (known == std::end(KnownPrivileges)) return EINVAL;
  LUID id{};
  if (!::LookupPrivilegeValueW(nullptr, WideText(*known).c_str(), &id)) return ErrnoFromWindowsError(::GetLastError());
  // The thread's own token when it impersonates, else the process's: the one checks are made against.
  HANDLE token = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token) &&
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return ErrnoFromWindowsError(::GetLastError());
  }
  const TWindowsHandle owned(token);
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Luid = id;
  wanted.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  TOKEN_PRIVILEGES before{};
  DWORD beforeSize = sizeof before;
  if (!::AdjustTokenPrivileges(token, FALSE, &wanted, sizeof before, &before, &beforeSize)) {
    return ErrnoFromWindowsError(::GetLastError());
  }
  // AdjustTokenPrivileges succeeds even when the token lacks the privilege; it says so here.
  if (::GetLastError() == ERROR_NOT_ALL_ASSIGNED) return EPERM;
  // The previous state lists the privilege only when the call changed it.
  wasEnabled = before.PrivilegeCount == 0 ? enable : (before.Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  return 0;
}

}  // namespace fennolux
