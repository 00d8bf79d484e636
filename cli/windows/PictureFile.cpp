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
#include "engine/PictureLimits.h"

namespace fennolux {

TPictureRead ReadPicture(const std::string& file, const TExifCommandIo& io) {
  constexpr size_t MaxPictureSize = MaxPictureBytes;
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
    result.Failure = errno == EINVAL ? "is not a regular file (a pipe or a device): save it to a file first"
                                     : "cannot read: " + OsErrorText(errno);
    return result;
  }
  const size_t wanted = MaxPictureSize + 1;
  const auto expected = static_cast<uint64_t>(std::max<long long>(::_filelengthi64(handle.Fd), 0));
  result.Bytes.resize(expected < wanted ? static_cast<size_t>(expected) : wanted);
  size_t got = 0;
  for (;;) {
    // A file may grow while it is read: past its size at the start, read on in small steps.
    if (got == result.Bytes.size()) {
      if (got == wanted) break;
      result.Bytes.resize(std::min(wanted, got + 65536));
    }
    const size_t ask = std::min<size_t>(result.Bytes.size() - got, INT_MAX);
    const std::ptrdiff_t put = io.Read ? io.Read(handle.Fd, result.Bytes.data() + got, ask)
                                       : ::_read(handle.Fd, result.Bytes.data() + got, static_cast<unsigned>(ask));
    if (put < 0) {
      if (errno == EINTR) continue;
      result.Failure = "cannot read: " + OsErrorText(errno) + " after " + std::to_string(got) +
                       " bytes; if the disk is failing, copy the file off first";
      result.Bytes.clear();
      return result;
    }
    if (put == 0) break;
    got += static_cast<size_t>(put);
  }
  result.Bytes.resize(got);
  if (got > MaxPictureSize) {
    result.Bytes.resize(MaxPictureSize);
    result.Larger = true;
  }
  return result;
}

}  // namespace fennolux
