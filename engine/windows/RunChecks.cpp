// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunChecksHere.h"

#include <windows.h>

#include <cerrno>

#include "common/windows/WindowsCalls.h"
#include "engine/windows/DevicePaths.h"

namespace fennolux {

TInputCheck CheckSourceHere(const std::string& source, TSourceAccess access) {
  const std::wstring wideSource = WideText(source);
  if (!IsDevicePath(source)) {
    const DWORD attributes = ::GetFileAttributesW(wideSource.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const int error = ErrnoFromWindowsError(::GetLastError());
      return {SourceLookupProblem(error), source, error};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {TInputProblem::SourceIsFolder, source};
  }
  {
    // Opened for no access at all: it shows whether a device is there and what kind of
    // thing the name is, and reads nothing.
    const TWindowsHandle look(::CreateFileW(wideSource.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    if (!look.Valid()) {
      const int error = ErrnoFromWindowsError(::GetLastError());
      return {SourceLookupProblem(error), source, error};
    }
    // A pipe, a console, NUL: nothing to rescue there.
    if (::GetFileType(look.Get()) != FILE_TYPE_DISK) return {TInputProblem::SourceNotADrive, source};
  }
  if (access == TSourceAccess::OpenByPath) {
    const TWindowsHandle read(::CreateFileW(wideSource.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    if (!read.Valid()) return {TInputProblem::SourceNotReadable, source, ErrnoFromWindowsError(::GetLastError())};
  }
  return {};
}

TInputCheck CheckOutputFolderHere(const std::filesystem::path& output) {
  const DWORD attributes = ::GetFileAttributesW(output.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const int error = ErrnoFromWindowsError(::GetLastError());
    return {OutputLookupProblem(error), output.string(), error};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {TInputProblem::OutputNotFolder, output.string()};
  // A folder's read-only mark means nothing to Windows; a read-only volume (a locked card,
  // a disc) is what refuses every new file.
  wchar_t volumeRoot[MAX_PATH + 1] = {};
  DWORD volumeFlags = 0;
  if (::GetVolumePathNameW(output.c_str(), volumeRoot, MAX_PATH) &&
      ::GetVolumeInformationW(volumeRoot, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
      (volumeFlags & FILE_READ_ONLY_VOLUME) != 0) {
    return {TInputProblem::OutputNotWritable, output.string(), EROFS};
  }
  return {};
}

}  // namespace fennolux
