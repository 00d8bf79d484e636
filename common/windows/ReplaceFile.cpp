// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/ReplaceFile.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "common/FileHandle.h"
#include "common/OsError.h"
#include "common/windows/WindowsCalls.h"

namespace fennolux {

void ReplaceFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                           const TReplaceFileCalls& calls) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::path temporaryPath;
  TWindowsHandle created;
  // A temporary name left by a killed earlier process with the same id may be there: take the next.
  do {
    temporaryPath = folder / ("." + path.filename().string() + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(counter++) + ".tmp");
    created = TWindowsHandle(::CreateFileW(temporaryPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  } while (!created.Valid() && ::GetLastError() == ERROR_FILE_EXISTS);
  if (!created.Valid()) ThrowLastWindowsError("create", temporaryPath);
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(created.Get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) ThrowOsError(errno, "create", temporaryPath);
  created.Release();
  TRemoveUnlessKept temporary(temporaryPath);
  TFileHandle file(fd);  // declared last, so a failure closes the file before removing it

  WriteAll(fd, bytes, calls.Write, temporaryPath);
  // Without the flush, a crash soon after the move can leave an empty or cut-off file under
  // the name: the move may reach the disk before the data does.
  if (calls.Fsync ? calls.Fsync(fd) != 0 : !::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)))) {
    if (calls.Fsync) ThrowOsError(errno, "fsync", temporaryPath);
    ThrowLastWindowsError("fsync", temporaryPath);
  }
  file.Close(temporaryPath);
  if (calls.Rename) {
    if (calls.Rename(temporaryPath.string().c_str(), path.string().c_str()) != 0) ThrowOsError(errno, "rename to", path);
  } else if (!::MoveFileExW(temporaryPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ThrowLastWindowsError("rename to", path);
  }
  temporary.Kept = true;
}

}  // namespace fennolux
