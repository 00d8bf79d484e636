// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DeviceOpener.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/DiscExtractorUnit.h"
#include "platform/DeviceAccessUnit.h"

namespace fennolux {
namespace {

// A path to a block device; false for anything else and for what cannot be looked at.
bool IsBlockDevice(const std::string& source) {
  std::error_code error;
  return std::filesystem::is_block_file(source, error) && !error;
}

}  // namespace

TOpenResult OpenVolumeThroughUdisks(const std::string& devicePath, TVolumeInfo& info, const std::string& busAddress,
                                    const std::atomic<bool>* abortRequested) {
  TDeviceDescriptor device = OpenDeviceThroughUdisks(devicePath, busAddress, abortRequested);
  if (device.Descriptor < 0) {
    info = TVolumeInfo{};
    info.OsError = device.OsError;
    info.Advice = std::move(device.Advice);
    return TOpenResult::OpenFailed;
  }
  return OpenVolumeFromDescriptor(device.Descriptor, info);
}

TVolumeOpener MakeDeviceOpener(TDeviceAccess access) {
  if (!access.OpenByPath) access.OpenByPath = &OpenVolume;
  return [access = std::move(access)](const std::string& source, TVolumeInfo& info) {
    const TOpenResult direct = access.OpenByPath(source, info);
    if (direct != TOpenResult::OpenFailed || (info.OsError != EACCES && info.OsError != EPERM)) return direct;
    // udisks opens block devices only; an image file the user may not read is not its to grant.
    if (!IsBlockDevice(source)) return direct;
    return OpenVolumeThroughUdisks(source, info, access.BusAddress, access.AbortRequested);
  };
}

TSourceAccess DeviceOpenerAccessFor(const std::string& source) {
  return IsBlockDevice(source) ? TSourceAccess::OpenerHasOwn : TSourceAccess::OpenByPath;
}

}  // namespace fennolux
