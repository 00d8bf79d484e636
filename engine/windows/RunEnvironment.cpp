// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunEnvironment.h"

#include <windows.h>
#include <sddl.h>

#include <ctime>
#include <vector>

#include "common/windows/WindowsCalls.h"

namespace fennolux {
namespace {

// The system as it is: GetVersionExW answers as the program's manifest allows.
std::optional<OSVERSIONINFOW> SystemVersion() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion is looked up in ntdll at run time, so a missing export gives no version instead
  // of a load failure. A nonzero status also gives none.
  const auto rtlGetVersion = reinterpret_cast<TRtlGetVersion>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0) return std::nullopt;
  return version;
}

std::string MachineName() {
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  // Reports the native architecture, so a 32-bit build on a 64-bit system still says x86_64. Any
  // other architecture reads unknown.
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "i686";
    default: return "unknown";
  }
}

// The user's security identifier ("S-1-5-21-..."), Windows' counterpart of a user number.
std::string UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const TWindowsHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<uint8_t> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is copied to UTF-8 first and
  // then freed with LocalFree.
  std::string sid = Utf8FromWide(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

TExecutionEnvironment ThisExecutionEnvironment() {
  TExecutionEnvironment environment;
  // The host name is fetched only when the version is known, so System is either complete or
  // absent. A failed host lookup leaves an empty name.
  if (const auto version = SystemVersion()) {
    wchar_t host[256] = {};
    DWORD hostLength = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, host, &hostLength)) host[0] = L'\0';
    environment.System = TExecutionEnvironment::TSystem{
        "Windows",
        std::to_string(version->dwMajorVersion) + "." + std::to_string(version->dwMinorVersion) + "." +
            std::to_string(version->dwBuildNumber),
        Utf8FromWide(version->szCSDVersion), Utf8FromWide(host), MachineName()};
  }
  environment.UserId = UserSid();
  wchar_t user[257] = {};
  // 257 characters hold the longest user name plus its terminator. On failure UserName stays
  // empty.
  DWORD userLength = 257;
  if (::GetUserNameW(user, &userLength)) environment.UserName = Utf8FromWide(user);
  return environment;
}

std::string UtcTimeText(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm utc{};
  ::gmtime_s(&utc, &seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace fennolux
