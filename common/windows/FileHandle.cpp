// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileHandle.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <algorithm>
#include <climits>

#include "common/OsError.h"
#include "common/windows/WindowsCalls.h"

namespace fennolux {

TFileHandle::~TFileHandle() {
  if (Fd >= 0) ::_close(Fd);
}

TRemoveUnlessKept::~TRemoveUnlessKept() {
  if (!Kept) ::DeleteFileW(Path.c_str());
}

void TFileHandle::Close(const std::filesystem::path& path) {
  const int fd = Fd;
  Fd = -1;
  if (::_close(fd) != 0) ThrowOsError(errno, "close", path);
}

int OpenRegularFile(const std::filesystem::path& path) {
  // Windows has no FIFOs by name, but a device name (CON, NUL, COM1, \\.\pipe\x) opens as
  // one: anything that is not a file on a disk is refused before it is read.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
    return -1;
  }
  TWindowsHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    errno = ErrnoFromWindowsError(::GetLastError());
    return -1;
  }
  if (attributes == INVALID_FILE_ATTRIBUTES || ::GetFileType(file.Get()) != FILE_TYPE_DISK) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return -1;
  file.Release();
  return fd;
}

// The C library's calls take at most INT_MAX bytes; the loops in FileHandle.cpp go on after.
std::ptrdiff_t ReadSome(int fd, void* into, size_t count) {
  return ::_read(fd, into, static_cast<unsigned>(std::min<size_t>(count, INT_MAX)));
}

std::ptrdiff_t WriteSome(int fd, const void* from, size_t count) {
  return ::_write(fd, from, static_cast<unsigned>(std::min<size_t>(count, INT_MAX)));
}

}  // namespace fennolux
