// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NewFile.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/ErrorNumbers.h"
#include "common/FileHandle.h"
#include "common/OsError.h"
#include "common/windows/WindowsCalls.h"

namespace fennolux {
namespace {

// A hidden name no picture has, unique among runs (process id) and threads (counter).
std::filesystem::path PartName(const std::filesystem::path& folder) {
  static std::atomic<unsigned> counter{0};
  return folder / (".fennolux-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".part");
}

// A new file by name, failing when the name is taken, as a descriptor for WriteAll.
int CreateExclusive(const std::filesystem::path& path) {
  TWindowsHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    errno = ErrnoFromWindowsError(::GetLastError());
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_WRONLY | _O_BINARY);
  if (fd >= 0) file.Release();
  return fd;
}

// The bytes reach the drive before the file gets its name, so a power cut never leaves a
// picture's name over missing data.
void SyncData(int fd, const TNewFileCalls& calls, const std::filesystem::path& path) {
  if (calls.Sync) {
    if (calls.Sync(fd) != 0) ThrowOsError(errno, "flush", path);
    return;
  }
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)))) ThrowLastWindowsError("flush", path);
}

// Before the file has its name: nobody ever sees it with the time of writing. A time the
// file system will not hold is not worth failing the picture for.
void SetModified(int fd, std::optional<std::time_t> modified) {
  if (!modified) return;
  // FILETIME counts 100-nanosecond steps from 1601; time_t seconds from 1970.
  const uint64_t ticks = (static_cast<uint64_t>(*modified) + 11644473600ULL) * 10000000ULL;
  FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  (void)::SetFileTime(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), nullptr, nullptr, &written);
}

}  // namespace

// Windows cannot give a file its name after it was written without one: every picture
// goes the named way (WriteNewFile), and the run learns that from the first empty answer.
std::optional<TUnnamedFile> TUnnamedFile::Create(const std::filesystem::path&, std::span<const uint8_t>,
                                                  const std::filesystem::path&, std::optional<std::time_t>,
                                                  const TNewFileCalls&) {
  return std::nullopt;
}

TUnnamedFile& TUnnamedFile::operator=(TUnnamedFile&& other) noexcept {
  if (this != &other) {
    if (Fd >= 0) ::_close(Fd);
    Fd = other.Fd;
    other.Fd = -1;
  }
  return *this;
}

TUnnamedFile::~TUnnamedFile() {
  if (Fd >= 0) ::_close(Fd);
}

bool TUnnamedFile::LinkTo(const std::filesystem::path&, const TNewFileCalls&) {
  throw std::logic_error("Windows has no unnamed files to name");
}

void FlushFileSystemQuietly(const std::filesystem::path&) {}

void SyncFileSystemOf(int fd, const std::filesystem::path& shownPath, const TNewFileCalls& calls) {
  if (calls.SyncFileSystem) {
    if (calls.SyncFileSystem(fd) != 0) ThrowOsError(errno, "flush", shownPath);
    return;
  }
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)))) ThrowLastWindowsError("flush", shownPath);
}

bool WriteNewFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, const TNewFileCalls& calls,
                  std::optional<std::time_t> modified) {
  // A taken name costs one look, not a whole written picture; whether the name is free is
  // still decided by the move that gives it, which never replaces anything.
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::path partPath;
  int fd = -1;
  // A .part name of an earlier run killed with the same process id may be there: take the next.
  do {
    partPath = PartName(folder);
    fd = CreateExclusive(partPath);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) ThrowOsError(FullDriveBehind(errno, folder) ? ENOSPC : errno, "create", partPath);
  // Windows removes no file that is still open: the name goes after the file is closed.
  TRemoveUnlessKept part(partPath);
  TFileHandle file(fd);
  try {
    WriteAll(file.Fd, bytes, calls.Write, path);
    SetModified(file.Fd, modified);
    SyncData(file.Fd, calls, path);
    file.Close(path);
  } catch (const std::system_error& error) {
    if (FullDriveBehind(error.code().value(), folder)) ThrowOsError(ENOSPC, "write", path);
    throw;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name; WRITE_THROUGH returns
  // once the new name is on the drive.
  const bool moved = calls.RenameNoReplace
                         ? calls.RenameNoReplace(partPath.string().c_str(), path.string().c_str()) == 0
                         : ::MoveFileExW(partPath.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  if (moved) {
    part.Kept = true;
    return true;
  }
  const int error = calls.RenameNoReplace ? errno : ErrnoFromWindowsError(::GetLastError());
  if (error == EEXIST) return false;
  ThrowOsError(error, "rename to", path);
}

}  // namespace fennolux
