// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunChecks.h"

#include <windows.h>

#include <cerrno>

#include "common/windows/WindowsCalls.h"
#include "engine/windows/DevicePaths.h"

namespace fennolux {

TInputCheck CheckRunInputs(const std::string& source, const std::filesystem::path& output,
                           TSourceAccess access, const TOutputReach& reach) {
  const auto problem = [](TInputProblem kind, std::string path, int osError = 0) {
    return TInputCheck{kind, std::move(path), osError};
  };
  if (source.empty()) return problem(TInputProblem::SourceMissing, source, ENOENT);
  const std::wstring wideSource = WideText(source);
  if (!IsDevicePath(source)) {
    const DWORD attributes = ::GetFileAttributesW(wideSource.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const int error = ErrnoFromWindowsError(::GetLastError());
      return problem(error == ENOENT ? TInputProblem::SourceMissing : TInputProblem::SourceNotReadable, source, error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return problem(TInputProblem::SourceIsFolder, source);
  }
  {
    // Opened for no access at all: it shows whether a device is there and what kind of
    // thing the name is, and reads nothing.
    const TWindowsHandle look(::CreateFileW(wideSource.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    if (!look.Valid()) {
      const int error = ErrnoFromWindowsError(::GetLastError());
      return problem(error == ENOENT ? TInputProblem::SourceMissing : TInputProblem::SourceNotReadable, source, error);
    }
    // A pipe, a console, NUL: nothing to rescue there.
    if (::GetFileType(look.Get()) != FILE_TYPE_DISK) return problem(TInputProblem::SourceNotADrive, source);
  }
  if (access == TSourceAccess::OpenByPath) {
    const TWindowsHandle read(::CreateFileW(wideSource.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    if (!read.Valid()) return problem(TInputProblem::SourceNotReadable, source, ErrnoFromWindowsError(::GetLastError()));
  }

  const std::string outputText = output.string();
  if (output.empty()) return problem(TInputProblem::OutputMissing, outputText, ENOENT);
  const DWORD folderAttributes = ::GetFileAttributesW(output.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
    const int error = ErrnoFromWindowsError(::GetLastError());
    return problem(error == ENOTDIR  ? TInputProblem::OutputNotFolder
                   : error == EACCES ? TInputProblem::OutputNotWritable
                                     : TInputProblem::OutputMissing,
                   outputText, error);
  }
  if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return problem(TInputProblem::OutputNotFolder, outputText);
  // A folder's read-only mark means nothing to Windows; a read-only volume (a locked card,
  // a disc) is what refuses every new file.
  wchar_t volumeRoot[MAX_PATH + 1] = {};
  DWORD volumeFlags = 0;
  if (::GetVolumePathNameW(output.c_str(), volumeRoot, MAX_PATH) &&
      ::GetVolumeInformationW(volumeRoot, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0) &&
      (volumeFlags & FILE_READ_ONLY_VOLUME) != 0) {
    return problem(TInputProblem::OutputNotWritable, outputText, EROFS);
  }
  switch (reach ? reach(source, output) : OutputReachOf(source, output)) {
    case TSourceReach::OnSource: return problem(TInputProblem::OutputOnSource, outputText);
    // Better a safe folder refused than a card written over.
    case TSourceReach::CannotTell: return problem(TInputProblem::OutputDriveUnknown, outputText);
    case TSourceReach::Apart: break;
  }
  return {};
}

}  // namespace fennolux
