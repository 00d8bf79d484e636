// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's volume over a Windows handle: a disk (\\.\PhysicalDriveN), a volume (\\.\E:)
// or an image file.
#include <windows.h>
#include <winioctl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "common/ErrorNumbers.h"
#include "common/windows/WindowsCalls.h"
#include "engine/DiscExtractorUnit.h"
#include "engine/windows/DevicePaths.h"

namespace fennolux {
namespace {

// The size of a disk or volume; false when the handle is no device or holds no medium.
bool DeviceLength(HANDLE device, uint64_t& length) {
  GET_LENGTH_INFORMATION info{};
  DWORD returned = 0;
  if (!::DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr)) {
    return false;
  }
  length = static_cast<uint64_t>(info.Length.QuadPart);
  return true;
}

class TWindowsVolume final : public IVolume {
 public:
  TWindowsVolume(TWindowsHandle handle, bool device, uint64_t length)
      : Handle(std::move(handle)), Device(device), Length(length) {}

  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    // A disk refuses a read that runs past its end instead of reading less: the end is
    // cut off here, so a short count means the end of the volume as with a file.
    if (Device) {
      if (offset >= Length) return 0;
      if (buffer.size() > Length - offset) buffer = buffer.first(static_cast<size_t>(Length - offset));
    }
    size_t total = 0;
    while (total < buffer.size()) {
      // One ReadFile moves at most 4 GiB less a byte; 64 MiB is a whole number of any sector size.
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(buffer.size() - total, size_t{64} << 20));
      OVERLAPPED at{};
      const uint64_t position = offset + total;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      DWORD got = 0;
      if (!::ReadFile(Handle.Get(), buffer.data() + total, ask, &got, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        throw std::system_error(ErrnoFromWindowsError(error), std::generic_category(), "read");
      }
      if (got == 0) break;
      total += got;
    }
    return total;
  }

  bool StillPresent() override {
    if (!Device) return true;
    uint64_t length = 0;
    return DeviceLength(Handle.Get(), length) && length > 0;
  }

 private:
  TWindowsHandle Handle;
  bool Device;
  uint64_t Length;
};

// The checks and the geometry of OpenVolume for a handle opened for reading; `device`
// when the path named a disk or a volume.
TOpenResult OpenVolumeFromHandle(TWindowsHandle handle, bool device, TVolumeInfo& info) {
  // A pipe, a console or NUL is no drive; nothing is read from them.
  if (::GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    info.OsError = ENODEV;
    return TOpenResult::NoMedium;
  }
  uint64_t sizeBytes = 0;
  uint32_t sectorBytes = 512;
  if (device) {
    if (!DeviceLength(handle.Get(), sizeBytes)) {
      info.OsError = ErrnoFromWindowsError(::GetLastError());
      return TOpenResult::NoMedium;
    }
    DISK_GEOMETRY_EX geometry{};
    DWORD returned = 0;
    if (::DeviceIoControl(handle.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry,
                          &returned, nullptr) &&
        geometry.Geometry.BytesPerSector != 0) {
      sectorBytes = geometry.Geometry.BytesPerSector;
    }
  } else {
    BY_HANDLE_FILE_INFORMATION file{};
    if (!::GetFileInformationByHandle(handle.Get(), &file)) {
      info.OsError = ErrnoFromWindowsError(::GetLastError());
      return TOpenResult::NoMedium;
    }
    if ((file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      info.OsError = EISDIR;
      return TOpenResult::NoMedium;
    }
    sizeBytes = (static_cast<uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
  }
  const TOpenResult result = SetVolumeSize(info, sizeBytes, sectorBytes);
  if (result == TOpenResult::Opened) info.VolumeHandle = std::make_unique<TWindowsVolume>(std::move(handle), device, sizeBytes);
  return result;
}

}  // namespace

TOpenResult OpenVolume(const std::string& source, TVolumeInfo& info) {
  info = TVolumeInfo{};
  if (source.empty()) {
    info.OsError = ENOENT;
    return TOpenResult::OpenFailed;
  }
  // Read-only on purpose: a rescue tool must not be able to write to the card it rescues.
  // Others may go on reading and writing the drive (Explorer, the system), as the design asks.
  TWindowsHandle handle(::CreateFileW(WideText(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.Valid()) {
    info.OsError = ErrnoFromWindowsError(::GetLastError());
    // A folder cannot be opened as a file at all; like an empty card reader (which refuses
    // the open itself) it is there but holds nothing to read, not a bad path.
    const DWORD attributes = ::GetFileAttributesW(WideText(source).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      info.OsError = EISDIR;
      return TOpenResult::NoMedium;
    }
    return info.OsError == ENOMEDIUM ? TOpenResult::NoMedium : TOpenResult::OpenFailed;
  }
  return OpenVolumeFromHandle(std::move(handle), IsDevicePath(source), info);
}

TOpenResult OpenVolumeFromDescriptor(int fd, TVolumeInfo& info) {
  info = TVolumeInfo{};
  if (fd < 0) {
    info.OsError = EBADF;
    return TOpenResult::OpenFailed;
  }
  const HANDLE given = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // A handle that may write is never kept: the volume reads through a fresh read-only one.
  TWindowsHandle handle(given == INVALID_HANDLE_VALUE
                            ? INVALID_HANDLE_VALUE
                            : ::ReOpenFile(given, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_SEQUENTIAL_SCAN));
  const DWORD error = ::GetLastError();
  uint64_t length = 0;
  const bool device = handle.Valid() && DeviceLength(handle.Get(), length);
  ::_close(fd);
  if (!handle.Valid()) {
    info.OsError = given == INVALID_HANDLE_VALUE ? EBADF : ErrnoFromWindowsError(error);
    return TOpenResult::OpenFailed;
  }
  return OpenVolumeFromHandle(std::move(handle), device, info);
}

}  // namespace fennolux
