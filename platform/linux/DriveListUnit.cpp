// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DriveListUnit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "common/FileHandle.h"
#include "common/Format.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

std::string Trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// sysfs attributes and udev records are a few KiB at most; more is not one of them.
constexpr size_t SmallFileBytes = 1 << 16;

// A sysfs attribute: one line of text. Empty when the file is missing or unreadable.
std::string ReadAttribute(const fs::path& file) {
  std::istringstream in(ReadRegularFileText(file, SmallFileBytes));
  std::string line;
  std::getline(in, line);
  return Trimmed(line);
}

uint64_t ReadNumber(const fs::path& file) {
  const std::string text = ReadAttribute(file);
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    // A number too large for 64 bits is nonsense from a broken tree, not a size.
    if (value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// sysfs gives every disk's size in 512-byte units, whatever its sector size.
uint64_t ReadSizeInBytes(const fs::path& folder) {
  const uint64_t units = ReadNumber(folder / "size");
  return units > UINT64_MAX / 512 ? 0 : units * 512;
}

// udev writes bytes that are unsafe in names as \xNN ("CANON\x20DC" for "CANON DC").
std::string DecodeUdevText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto hex = [&text](size_t at) { return std::isxdigit(static_cast<unsigned char>(text[at])) != 0; };
    if (text[i] == '\\' && text.size() - i >= 4 && text[i + 1] == 'x' && hex(i + 2) && hex(i + 3)) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The properties udev recorded for a device ("E:ID_BUS=usb" lines of Udev/data/b8:17).
using TUdevRecord = std::map<std::string, std::string, std::less<>>;

TUdevRecord ReadUdevRecord(const fs::path& udevRoot, const std::string& majorMinor) {
  TUdevRecord record;
  if (majorMinor.empty()) return record;
  std::istringstream in(ReadRegularFileText(udevRoot / "data" / ("b" + majorMinor), SmallFileBytes));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("E:", 0) != 0) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    record.emplace(line.substr(2, equals - 2), line.substr(equals + 1));
  }
  return record;
}

std::string UdevValue(const TUdevRecord& record, std::string_view key) {
  const auto found = record.find(key);
  return found == record.end() ? std::string() : found->second;
}

// udev's readable form of a text: the encoded one when there is one ("SD\x2fMMC"), else
// the plain one, where udev has put '_' for every blank.
std::string UdevText(const TUdevRecord& record, const std::string& key) {
  const std::string encoded = UdevValue(record, key + "_ENC");
  if (!encoded.empty()) return Trimmed(DecodeUdevText(encoded));
  std::string plain = UdevValue(record, key);
  std::replace(plain.begin(), plain.end(), '_', ' ');
  return Trimmed(plain);
}

// Kernel names in the order people count: digit runs compare as numbers, so "sdb" follows
// "sda" and "mmcblk0p10" follows "mmcblk0p2".
bool NaturalLess(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t aEnd = i;
      while (aEnd < a.size() && digit(a[aEnd])) ++aEnd;
      size_t bEnd = j;
      while (bEnd < b.size() && digit(b[bEnd])) ++bEnd;
      std::string_view aDigits = a.substr(i, aEnd - i);
      std::string_view bDigits = b.substr(j, bEnd - j);
      while (aDigits.size() > 1 && aDigits.front() == '0') aDigits.remove_prefix(1);
      while (bDigits.size() > 1 && bDigits.front() == '0') bDigits.remove_prefix(1);
      if (aDigits.size() != bDigits.size()) return aDigits.size() < bDigits.size();
      if (aDigits != bDigits) return aDigits < bDigits;
      i = aEnd;
      j = bEnd;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool IsNumbered(std::string_view name, std::string_view prefix) {
  return StartsWith(name, prefix) && name.size() > prefix.size() &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Every USB device lies below a host's root hub ("usb1", "usb2", ...) in the device tree,
// whatever adapter sits between.
bool RunsThroughUsbHost(const fs::path& devicePath) {
  return std::any_of(devicePath.begin(), devicePath.end(),
                     [](const fs::path& part) { return IsNumbered(part.string(), "usb"); });
}

// The bus as the device tree shows it where udev has not said: the first controller kind
// on the way down from the root.
std::string BusFromDevicePath(const fs::path& devicePath) {
  for (const fs::path& part : devicePath) {
    const std::string name = part.string();
    if (name == "mmc_host") return "mmc";
    if (name == "nvme") return "nvme";
    if (IsNumbered(name, "ata")) return "ata";
    if (IsNumbered(name, "virtio")) return "virtio";
  }
  return {};
}

// The paths in `folder`, none when it cannot be read. An error while reading it ends the list
// there instead of throwing, as a range-for over a directory_iterator would.
std::vector<fs::path> FolderEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator(); entry.increment(error)) {
    entries.push_back(entry->path());
  }
  return entries;
}

// The label of the file system on `name`, from the links udev keeps in /dev/disk/by-label
// (each named after a label, "\x20" for a blank, and pointing at "../../sdb1").
std::string LabelFromLinks(const fs::path& devRoot, const std::string& name) {
  for (const fs::path& link : FolderEntries(devRoot / "disk" / "by-label")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (!error && target.filename() == name) return DecodeUdevText(link.filename().string());
  }
  return {};
}

// Card readers name their slots in the model ("SD/MMC", "Multi-Card", "USB3.0 CRW -SD"),
// and udisks marks the ones it knows with ID_DRIVE_FLASH_*.
bool LooksLikeCardReader(const std::string& model, const TUdevRecord& udev) {
  for (const auto& [key, value] : udev) {
    if ((StartsWith(key, "ID_DRIVE_FLASH") || StartsWith(key, "ID_DRIVE_MEDIA_FLASH")) && value == "1") return true;
  }
  static const char* const SlotWords[] = {"SD", "SDHC", "SDXC", "MICROSD", "MMC",    "CF",
                                          "XD", "MS",   "CARD", "READER",  "CRW"};
  std::string word;
  const auto isSlotWord = [&word] {
    return std::any_of(std::begin(SlotWords), std::end(SlotWords), [&word](const char* slot) { return word == slot; });
  };
  for (const char c : model + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      continue;
    }
    if (isSlotWord()) return true;
    word.clear();
  }
  return false;
}

std::string DevicePathOf(const fs::path& folder, const std::string& name) {
  // uevent names the node below /dev ("cciss/c0d0"); sysfs writes its '/' as '!'.
  std::istringstream in(ReadRegularFileText(folder / "uevent", SmallFileBytes));
  std::string line;
  while (std::getline(in, line)) {
    if (StartsWith(line, "DEVNAME=") && line.size() > 8) return "/dev/" + line.substr(8);
  }
  std::string node = name;
  std::replace(node.begin(), node.end(), '!', '/');
  return "/dev/" + node;
}

// Everything a disk and its partitions share.
struct TDiskFacts {
  std::string Vendor;
  std::string Model;
  bool Removable = false;
  std::string Bus;
  TDriveKind Kind = TDriveKind::HardDisk;
};

TDriveItem MakeItem(const fs::path& folder, const std::string& name, const TDiskFacts& disk, uint64_t size,
                    const TUdevRecord& udev, const TDriveRoots& roots) {
  TDriveItem item;
  item.Name = name;
  item.Path = DevicePathOf(folder, name);
  item.Vendor = disk.Vendor;
  item.Model = disk.Model;
  item.Size = size;
  item.Removable = disk.Removable;
  item.Bus = disk.Bus;
  if (item.Bus.empty()) item.Bus = UdevValue(udev, "ID_BUS");
  item.Kind = disk.Kind;
  item.Label = UdevText(udev, "ID_FS_LABEL");
  if (item.Label.empty()) item.Label = LabelFromLinks(roots.Dev, name);
  item.Icon = DriveIconName(item.Kind);
  item.Text = DriveText(item);
  return item;
}

// Appends the disk `name` and its partitions to `list`, unless it is no drive at all.
void AddDisk(std::vector<TDriveItem>& list, const std::string& name, const TDriveRoots& roots) {
  if (StartsWith(name, "ram") || StartsWith(name, "zram")) return;
  const fs::path folder = roots.Sysfs / "block" / name;
  std::string backingFile;
  if (StartsWith(name, "loop")) {
    backingFile = ReadAttribute(folder / "loop" / "backing_file");
    if (backingFile.empty()) return;  // an unbound loop device holds nothing
  }
  const uint64_t size = ReadSizeInBytes(folder);
  const std::string majorMinor = ReadAttribute(folder / "dev");
  const TUdevRecord udev = ReadUdevRecord(roots.Udev, majorMinor);

  TDiskFacts disk;
  std::error_code error;
  const fs::path sysfsRoot = fs::canonical(roots.Sysfs, error);
  const fs::path devicePath = fs::canonical(folder, error).lexically_relative(sysfsRoot);
  disk.Bus = RunsThroughUsbHost(devicePath) ? "usb" : UdevValue(udev, "ID_BUS");
  if (disk.Bus.empty()) disk.Bus = BusFromDevicePath(devicePath);

  // SCSI and NVMe disks give vendor and model; an SD card its name; virtio disks only a PCI
  // vendor number ("0x1af4"), which tells nobody anything.
  disk.Vendor = ReadAttribute(folder / "device" / "vendor");
  disk.Model = ReadAttribute(folder / "device" / "model");
  if (disk.Model.empty()) disk.Model = ReadAttribute(folder / "device" / "name");
  if (StartsWith(disk.Vendor, "0x") || disk.Vendor == "ATA") disk.Vendor.clear();
  if (disk.Vendor.empty() && disk.Model.empty()) {
    disk.Vendor = UdevText(udev, "ID_VENDOR");
    disk.Model = UdevText(udev, "ID_MODEL");
  }
  if (!backingFile.empty()) disk.Model = fs::path(backingFile).filename().string();

  // The kernel's flag marks removable media in a fixed slot (a card reader, an optical
  // drive); an SD card is a device of its own that comes and goes, so the kernel leaves the
  // flag off, yet for the user it is the most removable medium of all.
  const std::string deviceType = ReadAttribute(folder / "device" / "type");
  const bool sdCard = StartsWith(name, "mmcblk") && deviceType == "SD";
  disk.Removable = ReadAttribute(folder / "removable") == "1" || sdCard;
  const bool optical = StartsWith(name, "sr") || deviceType == "5";
  if (size == 0 && !disk.Removable && !optical) return;

  if (optical) {
    disk.Kind = TDriveKind::Optical;
  } else if (size == 0) {
    disk.Kind = TDriveKind::NoMedia;
  } else if (sdCard) {
    disk.Kind = TDriveKind::FlashCard;
  } else if (disk.Bus == "usb") {
    disk.Kind = disk.Removable && LooksLikeCardReader(disk.Model, udev) ? TDriveKind::FlashCard : TDriveKind::UsbDrive;
  }

  list.push_back(MakeItem(folder, name, disk, size, udev, roots));

  std::vector<std::string> partitions;
  for (const fs::path& entry : FolderEntries(folder)) {
    if (fs::exists(entry / "partition", error)) partitions.push_back(entry.filename().string());
  }
  std::sort(partitions.begin(), partitions.end(), NaturalLess);
  for (const std::string& partition : partitions) {
    const fs::path partitionFolder = folder / partition;
    const TUdevRecord partitionUdev = ReadUdevRecord(roots.Udev, ReadAttribute(partitionFolder / "dev"));
    TDriveItem item =
        MakeItem(partitionFolder, partition, disk, ReadSizeInBytes(partitionFolder), partitionUdev, roots);
    item.Partition = true;
    list.push_back(std::move(item));
  }
}

// The device "/" is mounted from: its number ("8:2") and its source ("/dev/sda2"), from the
// last "/" line of mountinfo (a later mount over "/" hides the ones before it).
struct TRootMount {
  std::string MajorMinor;
  std::string Source;
};

TRootMount ReadRootMount(const fs::path& mountInfo) {
  TRootMount root;
  // Tests give a file of their own: read it like every other file read by name.
  std::istringstream in(ReadRegularFileText(mountInfo, 4u << 20));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, folder, mountPoint, word;
    if (!(fields >> id >> parent >> majorMinor >> folder >> mountPoint) || mountPoint != "/") continue;
    // Optional fields end with a lone "-", then the file system type and the source.
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    root = {majorMinor, source};
  }
  return root;
}

// Marks the disk that holds "/" and its partitions. `found` lists every disk followed by
// its partitions, as AddDisk leaves it.
void MarkSystemDisk(std::vector<TDriveItem>& found, const TDriveRoots& roots) {
  const TRootMount root = ReadRootMount(roots.MountInfo);
  if (root.MajorMinor.empty()) return;
  std::vector<std::string> diskOf(found.size());
  std::vector<fs::path> folderOf(found.size());
  std::string disk;
  for (size_t i = 0; i < found.size(); ++i) {
    if (!found[i].Partition) disk = found[i].Name;
    diskOf[i] = disk;
    folderOf[i] = found[i].Partition ? roots.Sysfs / "block" / disk / found[i].Name : roots.Sysfs / "block" / disk;
  }
  std::vector<std::string> pending;
  for (size_t i = 0; i < found.size(); ++i) {
    if (ReadAttribute(folderOf[i] / "dev") == root.MajorMinor) pending.push_back(found[i].Name);
  }
  // Btrfs and other multi-device file systems report a number of their own ("0:31"): the
  // source names the device then ("/dev/mapper/root" links to "../dm-0").
  if (pending.empty() && StartsWith(root.Source, "/dev/")) {
    fs::path node = roots.Dev / root.Source.substr(5);
    std::error_code error;
    const fs::path target = fs::read_symlink(node, error);
    if (!error) node = target;
    pending.push_back(node.filename().string());
  }
  // A mapped device (LVM, LUKS) lies on the devices its "slaves" folder names; follow them
  // down to real disks, a bounded number of steps in case a broken tree loops.
  std::set<std::string> systemDisks;
  for (int steps = 0; !pending.empty() && steps < 256; ++steps) {
    const std::string name = pending.back();
    pending.pop_back();
    const auto at = std::find_if(found.begin(), found.end(), [&name](const TDriveItem& item) { return item.Name == name; });
    if (at == found.end()) continue;
    const size_t index = static_cast<size_t>(at - found.begin());
    if (!systemDisks.insert(diskOf[index]).second && found[index].Partition) continue;
    for (const fs::path& slave : FolderEntries(folderOf[index] / "slaves")) pending.push_back(slave.filename().string());
  }
  for (size_t i = 0; i < found.size(); ++i) {
    if (systemDisks.count(diskOf[i]) != 0) found[i].SystemDisk = true;
  }
}

// Only a refusal counts: a node that is missing has no password to ask for.
bool ReadingRefused(const TDriveRoots& roots, const std::string& path) {
  const fs::path node = roots.Dev / fs::path(path).lexically_relative("/dev");
  return ::access(node.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM);
}

}  // namespace

void EnumerateDrives(std::vector<TDriveItem>& list, bool allDrives, const TDriveRoots& roots) {
  list.clear();
  std::vector<std::string> names;
  for (const fs::path& entry : FolderEntries(roots.Sysfs / "block")) names.push_back(entry.filename().string());
  std::sort(names.begin(), names.end(), NaturalLess);
  std::vector<TDriveItem> found;
  for (const std::string& name : names) AddDisk(found, name, roots);
  MarkSystemDisk(found, roots);
  for (TDriveItem& item : found) {
    item.NeedsPassword = ReadingRefused(roots, item.Path);
    item.Text = DriveText(item);
  }
  for (TDriveItem& item : found) {
    // What the design's removable-USB mode keeps: a removable drive (an optical drive is a
    // kind of its own) whose device reports the USB bus or none.
    const bool removableUsb =
        item.Removable && item.Kind != TDriveKind::Optical && (item.Bus == "usb" || item.Bus.empty());
    if (allDrives || removableUsb) list.push_back(std::move(item));
  }
}

}  // namespace fennolux
