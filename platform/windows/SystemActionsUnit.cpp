// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemActionsUnit.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "common/windows/WindowsCalls.h"
#include "platform/PrivilegesUnit.h"

namespace fennolux {
namespace {

// One argument as the C library's and CommandLineToArgvW's rules read it back: quoted when
// it holds a blank or a quote, backslashes doubled only before a quote.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Starts `program` (looked for on PATH, with .exe added) without a shell, so no argument
// can change what runs; the process handle when it started.
TWindowsHandle Start(const char* program, const std::vector<std::string>& arguments) {
  std::wstring line;
  AppendArgument(line, WideText(program));
  for (const std::string& argument : arguments) AppendArgument(line, WideText(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return TWindowsHandle();
  }
  ::CloseHandle(process.hThread);
  return TWindowsHandle(process.hProcess);
}

}  // namespace

bool RunProgram(const char* program, const std::vector<std::string>& arguments) {
  const TWindowsHandle process = Start(program, arguments);
  if (!process.Valid()) return false;
  DWORD code = 1;
  return ::WaitForSingleObject(process.Get(), INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process.Get(), &code) &&
         code == 0;
}

bool StartProgram(const char* program, const std::vector<std::string>& arguments) {
  // A Windows process is no child that must be reaped: closing its handle lets it go.
  return Start(program, arguments).Valid();
}

TSystemActions::TSystemActions(std::string busAddress, std::function<bool()> fallbackPowerOff)
    : BusAddress(std::move(busAddress)), FallbackPowerOff(std::move(fallbackPowerOff)) {
  if (!FallbackPowerOff) {
    FallbackPowerOff = [] {
      return ::ExitWindowsEx(EWX_POWEROFF, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED) != 0;
    };
  }
}

bool TSystemActions::PowerOff() {
  // Both ways need the shutdown privilege switched on in this process's token.
  bool wasEnabled = false;
  EnablePrivilege("SeShutdownPrivilege", true, wasEnabled);
  const DWORD result = ::InitiateShutdownW(nullptr, nullptr, 0, SHUTDOWN_POWEROFF | SHUTDOWN_FORCE_OTHERS,
                                           SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED);
  if (result == ERROR_SUCCESS) return true;
  // A refusal is final; a system without InitiateShutdownW's service is asked the older way.
  if (result == ERROR_ACCESS_DENIED) return false;
  return FallbackPowerOff();
}

bool TSystemActions::OpenFolder(const std::filesystem::path& folder) {
  // The shell may use COM for the folder's window; this thread may not have it yet.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto opened = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  return opened > 32;
}

}  // namespace fennolux
