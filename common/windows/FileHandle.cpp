// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileHandle.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <vector>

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

std::string ReadRegularFileText(const std::filesystem::path& path, size_t maxBytes) {
  const TFileHandle file(OpenRegularFile(path));
  if (file.Fd < 0) return {};
  std::string text(maxBytes, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const unsigned ask = static_cast<unsigned>(std::min<size_t>(text.size() - got, INT_MAX));
    const int put = ::_read(file.Fd, text.data() + got, ask);
    if (put < 0) return {};
    if (put == 0) break;
    got += static_cast<size_t>(put);
  }
  text.resize(got);
  return text;
}

void WriteAll(int fd, std::span<const uint8_t> bytes, const TWriteCall& write, const std::filesystem::path& path) {
  size_t written = 0;
  while (written < bytes.size()) {
    const size_t ask = std::min<size_t>(bytes.size() - written, INT_MAX);
    const std::ptrdiff_t put = write ? write(fd, bytes.data() + written, ask)
                                     : ::_write(fd, bytes.data() + written, static_cast<unsigned>(ask));
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowOsError(errno, "write", path);
    }
    written += static_cast<size_t>(put);
  }
}

void ReadChunks(int fd, const std::filesystem::path& path, const std::function<void(std::span<const uint8_t>)>& take) {
  std::vector<uint8_t> chunk(size_t{1} << 16);
  for (;;) {
    const int got = ::_read(fd, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowOsError(errno, "read", path);
    }
    if (got == 0) return;
    take({chunk.data(), static_cast<size_t>(got)});
  }
}

}  // namespace fennolux
