// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/windows/WindowsCalls.h"

#include <cerrno>
#include <system_error>

#include "common/ErrorNumbers.h"
#include "common/OsError.h"

namespace fennolux {

// Turns Windows error codes into errno values, so that ThrowOsError and callers testing errno for
// EEXIST or ENOSPC behave as on Linux; ERROR_SUCCESS gives 0 and any code not listed becomes EIO.
int ErrnoFromWindowsError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    // A file held or locked by another process is reported as a permission error.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    // A used-up quota stays apart from a full disk's ENOSPC.
    case ERROR_NOT_ENOUGH_QUOTA: return EDQUOT;
    // An empty card reader or a drive without its disc answers "not ready".
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return ENOMEDIUM;
    // The drive was pulled out while in use.
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
      return ENODEV;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_OPERATION_ABORTED: return ECANCELED;
    default: return EIO;  // ERROR_CRC, ERROR_SECTOR_NOT_FOUND, ERROR_IO_DEVICE, ...
  }
}

void ThrowLastWindowsError(const char* step, const std::filesystem::path& path) {
  // GetLastError is read here, so this must be called straight after the failing call, before any
  // other Windows call can replace the code.
  ThrowOsError(ErrnoFromWindowsError(::GetLastError()), step, path);
}

std::wstring WideText(std::string_view utf8) {
  // The first call measures the wide length and the second fills a string of exactly that size;
  // empty input returns before either call.
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  // The same measure-then-fill in the other direction; CP_UTF8 takes no default character, so both
  // of those arguments are null.
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace fennolux
