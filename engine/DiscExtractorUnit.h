// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "engine/Volume.h"

namespace fennolux {

/// Opens a block device or an image file read-only and fills `info` with its geometry.
/// Block devices report their sector size and byte count; an image file counts as
/// 512-byte sectors, its size rounded up. Opened: geometry known. OpenFailed: the open
/// failed (`info.OsError` says why). NoMedium: it opened but holds nothing to read (an
/// empty card reader, size 0, or neither a block device nor a regular file).
/// The volume in `info` is closed when `info` is destroyed.
TOpenResult OpenVolume(const std::string& source, TVolumeInfo& info);

/// Makes the volume from a descriptor opened elsewhere (udisks hands one over D-Bus to a
/// user who may not open the device by path), with OpenVolume's checks and geometry.
/// The descriptor is the system's: a file descriptor on Linux.
/// Takes ownership of `fd` on every path: it is closed on failure, and by `info` otherwise.
/// A descriptor that was opened for writing too is refused, as OpenVolume never writes.
TOpenResult OpenVolumeFromDescriptor(int fd, TVolumeInfo& info);

/// The three figures a run derives from the geometry.
struct TVolumeFigures {
  uint64_t VolumeSize = 0;         ///< bytes, as the geometry's product
  int64_t BlockSize = 0;           ///< bytes per read, whole sectors, at most the limit
  long double PercentPerBlock = 0; ///< progress step of one read, in percent
};

/// Works out the run's figures. Returns false when the geometry has no sectors or a size
/// of 0, which would divide by zero; the run treats that like a drive without a medium.
bool ComputeVolumeFigures(const TDiskGeometry& geometry, int64_t blockSizeLimit,
                          TVolumeFigures& figures);

}  // namespace fennolux
