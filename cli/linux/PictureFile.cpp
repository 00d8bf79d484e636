// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PictureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/FileHandle.h"
#include "common/OsError.h"

namespace fennolux {
namespace {

// Picks the reason by file type: folder, block or character device, or anything else.
const char* NotAFileText(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a picture file: name the pictures in it instead";
  if (S_ISBLK(mode) || S_ISCHR(mode)) {
    return "is a device, not a picture file: to find the pictures on it use 'fennolux-cli recover'";
  }
  return "is not a regular file (a pipe or socket): save it to a file first";
}

}  // namespace

// stat comes first so that nothing other than a regular file is ever opened. The fstat after open
// checks the file that was actually opened, and its size becomes the expected size.
TPictureRead ReadPicture(const std::string& file, const TExifCommandIo& io) {
  TPictureRead result;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    result.Failure = "cannot read: " + OsErrorText(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.Failure = NotAFileText(info.st_mode);
    return result;
  }
  // O_NONBLOCK keeps open from waiting if a FIFO was swapped in after stat, and O_NOCTTY keeps a
  // terminal from becoming the process's controlling terminal.
  const TFileHandle handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (handle.Fd < 0) {
    result.Failure = "cannot read: " + OsErrorText(errno);
    return result;
  }
  // The name may have been swapped for something else between stat and open.
  if (::fstat(handle.Fd, &info) != 0) {
    result.Failure = "cannot read: " + OsErrorText(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.Failure = NotAFileText(info.st_mode);
    return result;
  }
  // ReadSome is the system read handed in; io.Read replaces it when a test sets one.
  ReadOpenedPicture(handle.Fd, static_cast<uint64_t>(info.st_size), io, ReadSome,
                    "if the disk is failing, copy the file off with ddrescue first", result);
  return result;
}

}  // namespace fennolux
