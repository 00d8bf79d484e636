// SPDX-License-Identifier: GPL-3.0-or-later
// Where a Windows output folder writes to: its volume, the disks under that volume, and,
// when the volume is an attached virtual disk (VHD), the image file and the volumes that
// hold it, all the way down.
#include "engine/OutputReach.h"

#include <windows.h>
#include <initguid.h>
#include <virtdisk.h>
#include <winioctl.h>

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/windows/WindowsCalls.h"
#include "engine/windows/DevicePaths.h"

// virtdisk.h's answer for a volume that is no virtual disk, which mingw-w64 does not name.
#ifndef ERROR_VIRTDISK_NOT_VIRTUAL_DISK
#define ERROR_VIRTDISK_NOT_VIRTUAL_DISK 0xC03A0015L
#endif

namespace fennolux {
namespace {

/// A file by its identity, as two names of one file (links, other drive letters) give the same.
using TFileId = std::pair<DWORD, uint64_t>;  // volume serial number, file index

struct TWrittenInto {
  std::set<std::wstring> Volumes;  ///< volume GUID names, "\\?\Volume{...}\"
  std::set<DWORD> Serials;         ///< their serial numbers
  std::set<DWORD> Disks;           ///< the disk numbers their extents lie on
  std::set<TFileId> Files;         ///< image files of attached virtual disks
  bool Unknown = false;            ///< some volume's disks could not be read
};

std::wstring WithoutTrailingSlash(std::wstring path) {
  if (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// The GUID name of the volume mounted at `root` ("E:\", a mount folder or a GUID name).
std::wstring VolumeName(const std::wstring& root) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!::GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH)) return {};
  return name;
}

std::optional<TFileId> FileIdOf(const std::wstring& path) {
  const TWindowsHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.Valid() || !::GetFileInformationByHandle(file.Get(), &info)) return std::nullopt;
  return TFileId{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::vector<DWORD> ExtentDisks(HANDLE volume, bool& known) {
  std::vector<uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT));
  DWORD returned = 0;
  std::vector<DWORD> disks;
  known = ::DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &returned, nullptr) != 0;
  if (!known) return disks;
  const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
  for (DWORD i = 0; i < extents->NumberOfDiskExtents && i < 32; ++i) disks.push_back(extents->Extents[i].DiskNumber);
  return disks;
}

void AddVolume(const std::wstring& root, TWrittenInto& into, int depth);

// An attached virtual disk writes into its image file, on the volume that holds that file.
void AddHosts(HANDLE volume, TWrittenInto& into, int depth) {
  std::vector<uint8_t> buffer(8192);
  auto* info = reinterpret_cast<STORAGE_DEPENDENCY_INFO*>(buffer.data());
  info->Version = STORAGE_DEPENDENCY_INFO_VERSION_2;
  ULONG used = 0;
  const DWORD result = ::GetStorageDependencyInformation(volume, GET_STORAGE_DEPENDENCY_FLAG_HOST_VOLUMES,
                                                         static_cast<ULONG>(buffer.size()), info, &used);
  if (result != ERROR_SUCCESS) {
    // Not a virtual disk, or a system without them: nothing lies under it but its disks.
    if (result != ERROR_VIRTDISK_NOT_VIRTUAL_DISK && result != ERROR_NOT_SUPPORTED && result != ERROR_INVALID_FUNCTION &&
        result != ERROR_CALL_NOT_IMPLEMENTED && result != ERROR_INVALID_PARAMETER) {
      into.Unknown = true;
    }
    return;
  }
  for (ULONG i = 0; i < info->NumberEntries; ++i) {
    const STORAGE_DEPENDENCY_INFO_TYPE_2& entry = info->Version2Entries[i];
    if (entry.HostVolumeName == nullptr) continue;
    const std::wstring host = entry.HostVolumeName;
    if (entry.DependentVolumeRelativePath != nullptr) {
      std::wstring relative = entry.DependentVolumeRelativePath;
      if (!relative.empty() && relative.front() == L'\\') relative.erase(0, 1);
      if (const auto file = FileIdOf(WithoutTrailingSlash(host) + L"\\" + relative)) into.Files.insert(*file);
    }
    AddVolume(host.back() == L'\\' ? host : host + L"\\", into, depth + 1);
  }
}

void AddVolume(const std::wstring& root, TWrittenInto& into, int depth) {
  // A bound keeps a chain of virtual disks, or a loop, from holding the check up.
  if (depth > 8) {
    into.Unknown = true;
    return;
  }
  const std::wstring name = VolumeName(root);
  if (!name.empty() && !into.Volumes.insert(name).second) return;
  DWORD serial = 0;
  if (::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) into.Serials.insert(serial);
  const TWindowsHandle volume(::CreateFileW(WithoutTrailingSlash(name.empty() ? L"\\\\.\\" + root : name).c_str(), 0,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume.Valid()) {
    into.Unknown = true;
    return;
  }
  bool known = false;
  for (const DWORD disk : ExtentDisks(volume.Get(), known)) into.Disks.insert(disk);
  if (!known) into.Unknown = true;
  AddHosts(volume.Get(), into, depth);
}

// The GUID name and serial number of the volume a source device path names, when it names one.
bool SourceVolume(const std::string& source, std::wstring& name, DWORD& serial) {
  std::wstring root = WideText(source);
  root = root.substr(4);  // "E:" or "Volume{...}"
  root = (root.size() == 2 && root[1] == L':') ? root + L"\\" : L"\\\\?\\" + root + L"\\";
  name = VolumeName(root);
  serial = 0;
  ::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
  return !name.empty();
}

}  // namespace

TSourceReach OutputReachOf(const std::string& source, const std::filesystem::path& outputFolder) {
  wchar_t root[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(outputFolder.c_str(), root, MAX_PATH)) return TSourceReach::CannotTell;
  // A network share or a RAM disk lies on no local drive.
  const UINT type = ::GetDriveTypeW(root);
  if (type == DRIVE_REMOTE || type == DRIVE_RAMDISK) return TSourceReach::Apart;
  TWrittenInto into;
  AddVolume(root, into, 0);

  if (!IsDevicePath(source)) {
    // Writing next to an image file is no danger; writing into a volume the image holds is.
    const auto file = FileIdOf(WideText(source));
    if (!file) return TSourceReach::CannotTell;
    if (into.Files.count(*file) != 0) return TSourceReach::OnSource;
    return TSourceReach::Apart;
  }
  std::wstring volumeName;
  DWORD serial = 0;
  if (SourceVolume(source, volumeName, serial)) {
    // The same volume by its name, or by its serial number under another name.
    if (into.Volumes.count(volumeName) != 0 || (serial != 0 && into.Serials.count(serial) != 0)) {
      return TSourceReach::OnSource;
    }
    return TSourceReach::Apart;
  }
  // A whole disk: the output is on it when any extent of a volume it writes into is.
  const TWindowsHandle disk(::CreateFileW(WideText(source).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (!disk.Valid() || !::DeviceIoControl(disk.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                                          sizeof number, &returned, nullptr)) {
    return TSourceReach::CannotTell;
  }
  if (into.Disks.count(number.DeviceNumber) != 0) return TSourceReach::OnSource;
  return into.Unknown ? TSourceReach::CannotTell : TSourceReach::Apart;
}

}  // namespace fennolux
