// SPDX-License-Identifier: GPL-3.0-or-later
// The drive list on Windows: every disk (\\.\PhysicalDriveN) followed by the volumes with
// a drive letter on it (\\.\E:), and letters whose disk cannot be told on their own.
#include "platform/DriveListUnit.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <map>
#include <optional>

#include "common/windows/WindowsCalls.h"

namespace fennolux {
namespace {

constexpr DWORD MaxDisks = 64;

std::string Trimmed(std::string text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string BusName(STORAGE_BUS_TYPE bus) {
  switch (bus) {
    case BusTypeUsb: return "usb";
    case BusTypeAta: case BusTypeSata: return "ata";
    case BusTypeScsi: case BusTypeSas: return "scsi";
    case BusTypeSd: return "sd";
    case BusTypeMmc: return "mmc";
    case BusTypeNvme: return "nvme";
    case BusTypeVirtual: case BusTypeFileBackedVirtual: return "virtual";
    case BusType1394: return "ieee1394";
    case BusTypeRAID: return "raid";
    default: return {};
  }
}

// What the device says of itself; opened for no access at all, which any user may do.
struct TDeviceFacts {
  std::string Vendor;
  std::string Model;
  std::string Bus;
  bool Removable = false;
};

std::optional<TDeviceFacts> DeviceFacts(HANDLE device) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<uint8_t> buffer(4096);
  DWORD returned = 0;
  if (!::DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr) ||
      returned < sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    return std::nullopt;
  }
  const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer.data());
  const auto textAt = [&](DWORD offset) {
    if (offset == 0 || offset >= returned) return std::string();
    const char* start = reinterpret_cast<const char*>(buffer.data()) + offset;
    return Trimmed(std::string(start, strnlen(start, returned - offset)));
  };
  TDeviceFacts facts;
  facts.Vendor = textAt(descriptor->VendorIdOffset);
  facts.Model = textAt(descriptor->ProductIdOffset);
  facts.Bus = BusName(descriptor->BusType);
  facts.Removable = descriptor->RemovableMedia != FALSE;
  return facts;
}

TWindowsHandle OpenForQuery(const std::wstring& path) {
  return TWindowsHandle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

// The first disk a volume's extents lie on.
std::optional<DWORD> DiskOfVolume(HANDLE volume) {
  std::vector<uint8_t> buffer(sizeof(VOLUME_DISK_EXTENTS) + 15 * sizeof(DISK_EXTENT));
  DWORD returned = 0;
  if (!::DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
    return std::nullopt;
  }
  const auto* extents = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
  if (extents->NumberOfDiskExtents == 0) return std::nullopt;
  return extents->Extents[0].DiskNumber;
}

// Whether this user is refused reading the device: it then takes the administrator.
bool ReadingRefused(const std::wstring& path) {
  const TWindowsHandle read(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
  return !read.Valid() && ::GetLastError() == ERROR_ACCESS_DENIED;
}

TDriveKind KindOf(const TDeviceFacts& facts, UINT driveType) {
  if (driveType == DRIVE_CDROM) return TDriveKind::Optical;
  if (facts.Bus == "sd" || facts.Bus == "mmc") return TDriveKind::FlashCard;
  if (facts.Bus == "usb" && facts.Removable) return TDriveKind::UsbDrive;
  return TDriveKind::HardDisk;
}

struct TVolumeEntry {
  TDriveItem Item;
  std::optional<DWORD> Disk;
};

// One drive letter, or nothing when it names no local drive (a share, a RAM disk).
std::optional<TVolumeEntry> VolumeOf(wchar_t letter) {
  const std::wstring root = std::wstring(1, letter) + L":\\";
  const UINT type = ::GetDriveTypeW(root.c_str());
  if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED && type != DRIVE_CDROM) return std::nullopt;
  const std::wstring device = L"\\\\.\\" + std::wstring(1, letter) + L":";
  TVolumeEntry entry;
  TDriveItem& item = entry.Item;
  item.Name = std::string(1, static_cast<char>(letter));
  item.Path = Utf8FromWide(device);
  TDeviceFacts facts;
  const TWindowsHandle volume = OpenForQuery(device);
  if (volume.Valid()) {
    if (auto known = DeviceFacts(volume.Get())) facts = *known;
    entry.Disk = DiskOfVolume(volume.Get());
  }
  item.Vendor = facts.Vendor;
  item.Model = facts.Model;
  item.Bus = facts.Bus;
  item.Removable = facts.Removable || type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
  item.Partition = entry.Disk.has_value();
  item.Kind = KindOf(facts, type);
  // A card reader without a card, or a drive without a disc, answers "not ready".
  wchar_t label[MAX_PATH + 1] = {};
  if (::GetVolumeInformationW(root.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0)) {
    item.Label = Utf8FromWide(label);
    ULARGE_INTEGER total{};
    if (::GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, nullptr)) item.Size = total.QuadPart;
  } else if (item.Kind != TDriveKind::Optical && item.Removable) {
    item.Kind = TDriveKind::NoMedia;
  }
  item.NeedsPassword = ReadingRefused(device);
  return entry;
}

std::optional<TDriveItem> DiskOf(DWORD number) {
  const std::wstring device = L"\\\\.\\PhysicalDrive" + std::to_wstring(number);
  const TWindowsHandle disk = OpenForQuery(device);
  if (!disk.Valid()) return std::nullopt;
  TDriveItem item;
  item.Name = "PhysicalDrive" + std::to_string(number);
  item.Path = Utf8FromWide(device);
  const TDeviceFacts facts = DeviceFacts(disk.Get()).value_or(TDeviceFacts{});
  item.Vendor = facts.Vendor;
  item.Model = facts.Model;
  item.Bus = facts.Bus;
  item.Removable = facts.Removable;
  item.Kind = KindOf(facts, DRIVE_FIXED);
  DISK_GEOMETRY_EX geometry{};
  DWORD returned = 0;
  if (::DeviceIoControl(disk.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry, &returned,
                        nullptr)) {
    item.Size = static_cast<uint64_t>(geometry.DiskSize.QuadPart);
  } else if (item.Removable) {
    item.Kind = TDriveKind::NoMedia;
  }
  item.NeedsPassword = ReadingRefused(device);
  return item;
}

// The disk the running Windows is on: the one holding its own folder.
std::optional<DWORD> SystemDiskNumber() {
  wchar_t folder[MAX_PATH + 1] = {};
  if (::GetWindowsDirectoryW(folder, MAX_PATH) < 2 || folder[1] != L':') return std::nullopt;
  const TWindowsHandle volume = OpenForQuery(std::wstring(L"\\\\.\\") + folder[0] + L":");
  return volume.Valid() ? DiskOfVolume(volume.Get()) : std::nullopt;
}

}  // namespace

void EnumerateDrives(std::vector<TDriveItem>& list, bool allDrives, const TDriveRoots&) {
  list.clear();
  std::vector<TVolumeEntry> volumes;
  const DWORD letters = ::GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    if ((letters & (1u << bit)) == 0) continue;
    if (auto volume = VolumeOf(static_cast<wchar_t>(L'A' + bit))) volumes.push_back(std::move(*volume));
  }
  const std::optional<DWORD> systemDisk = SystemDiskNumber();
  std::vector<TDriveItem> found;
  // Each disk, then its lettered volumes, as the Linux list puts partitions after their disk.
  for (DWORD number = 0; number < MaxDisks; ++number) {
    std::optional<TDriveItem> disk = DiskOf(number);
    if (!disk) continue;
    disk->SystemDisk = systemDisk == number;
    found.push_back(*disk);
    for (TVolumeEntry& volume : volumes) {
      if (volume.Disk != number) continue;
      volume.Item.SystemDisk = disk->SystemDisk;
      // A volume of a removable disk is as removable as the disk, whatever its letter says.
      volume.Item.Removable = volume.Item.Removable || disk->Removable;
      if (volume.Item.Bus.empty()) volume.Item.Bus = disk->Bus;
      found.push_back(volume.Item);
    }
  }
  // Letters whose disk could not be asked (no rights to the disk, or a system that does not
  // say) are listed on their own, in letter order.
  for (TVolumeEntry& volume : volumes) {
    const bool listed = volume.Disk && std::any_of(found.begin(), found.end(), [&](const TDriveItem& item) {
      return item.Name == "PhysicalDrive" + std::to_string(*volume.Disk);
    });
    if (listed) continue;
    volume.Item.Partition = false;
    found.push_back(volume.Item);
  }
  for (TDriveItem& item : found) {
    item.Icon = DriveIconName(item.Kind);
    item.Text = DriveText(item);
    // What the design's removable-USB mode keeps: a removable drive (an optical drive is a
    // kind of its own) whose device reports the USB bus or none.
    const bool removableUsb =
        item.Removable && item.Kind != TDriveKind::Optical && (item.Bus == "usb" || item.Bus.empty());
    if (allDrives || removableUsb) list.push_back(std::move(item));
  }
}

}  // namespace fennolux
