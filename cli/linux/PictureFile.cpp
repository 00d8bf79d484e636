// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/PictureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/FileHandle.h"
#include "common/OsError.h"
#include "engine/PictureLimits.h"

namespace fennolux {
namespace {

const char* NotAFileText(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder, not a picture file: name the pictures in it instead";
  if (S_ISBLK(mode) || S_ISCHR(mode)) {
    return "is a device, not a picture file: to find the pictures on it use 'fennolux-cli recover'";
  }
  return "is not a regular file (a pipe or socket): save it to a file first";
}

}  // namespace

TPictureRead ReadPicture(const std::string& file, const TExifCommandIo& io) {
  constexpr size_t MaxPictureSize = MaxPictureBytes;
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
  const size_t wanted = MaxPictureSize + 1;
  const auto expected = static_cast<uint64_t>(info.st_size);
  result.Bytes.resize(expected < wanted ? static_cast<size_t>(expected) : wanted);
  size_t got = 0;
  for (;;) {
    // A file may grow while it is read: past its size at stat, read on in small steps.
    if (got == result.Bytes.size()) {
      if (got == wanted) break;
      result.Bytes.resize(std::min(wanted, got + 65536));
    }
    const ssize_t put = io.Read ? io.Read(handle.Fd, result.Bytes.data() + got, result.Bytes.size() - got)
                                : ::read(handle.Fd, result.Bytes.data() + got, result.Bytes.size() - got);
    if (put < 0) {
      if (errno == EINTR) continue;
      result.Failure = "cannot read: " + OsErrorText(errno) + " after " + std::to_string(got) +
                       " bytes; if the disk is failing, copy the file off with ddrescue first";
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
