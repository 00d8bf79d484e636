// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PictureFile.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/FileHandle.h"
#include "common/OsError.h"
#include "common/windows/WindowsCalls.h"

namespace fennolux {
// Asks for the attributes first, so a missing or unreadable name and a folder each get their own
// wording before any open is tried. The Windows error code is mapped to an errno value, so
// OsErrorText words it as on the other platforms.
TPictureRead ReadPicture(const std::string& file, const TExifCommandIo& io) {
  TPictureRead result;
  const std::wstring wide = WideText(file);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    result.Failure = "cannot read: " + OsErrorText(ErrnoFromWindowsError(::GetLastError()));
    return result;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.Failure = "is a folder, not a picture file: name the pictures in it instead";
    return result;
  }
  // Only files on a disk: a console, a pipe or NUL under the name is refused unread.
  const TFileHandle handle(OpenRegularFile(std::filesystem::path(wide)));
  if (handle.Fd < 0) {
    // OpenRegularFile sets EINVAL for any kind that is not a regular file. Folders were already
    // turned away above, so here EINVAL alone selects the "save it to a file first" wording.
    result.Failure = errno == EINVAL ? "is not a regular file (a pipe or a device): save it to a file first"
                                     : "cannot read: " + OsErrorText(errno);
    return result;
  }
  // _filelengthi64 gives -1 when it fails; clamping to 0 keeps that from becoming a huge unsigned
  // expected size.
  const auto expected = static_cast<uint64_t>(std::max<long long>(::_filelengthi64(handle.Fd), 0));
  ReadOpenedPicture(handle.Fd, expected, io, ReadSome, "if the disk is failing, copy the file off first", result);
  return result;
}

}  // namespace fennolux
