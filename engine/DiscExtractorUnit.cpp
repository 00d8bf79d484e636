// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/DiscExtractorUnit.h"

namespace fennolux {

bool ComputeVolumeFigures(const TDiskGeometry& geometry, int64_t blockSizeLimit,
                          TVolumeFigures& figures) {
  // Resets every field first; VolumeSize is still set before the check, so a false return can
  // leave a nonzero VolumeSize with BlockSize and PercentPerBlock at zero.
  figures = TVolumeFigures{};
  const uint64_t bytesPerSector = geometry.BytesPerSector;
  figures.VolumeSize = bytesPerSector * uint64_t{geometry.SectorsPerTrack} *
                       uint64_t{geometry.TracksPerCylinder} *
                       static_cast<uint64_t>(geometry.Cylinders);
  if (bytesPerSector == 0 || figures.VolumeSize == 0 || blockSizeLimit <= 0) return false;
  // Rounds the limit down to whole sectors: a limit of 1,000,000 with 512-byte sectors gives 1953
  // sectors, 999,936 bytes.
  figures.BlockSize =
      static_cast<int64_t>(static_cast<uint64_t>(blockSizeLimit) / bytesPerSector * bytesPerSector);
  // A sector larger than the limit still has to be read whole.
  if (figures.BlockSize == 0) figures.BlockSize = static_cast<int64_t>(bytesPerSector);
  // Equals 100 × BlockSize / VolumeSize: a 1 MiB block on a 1 GiB volume steps about 0.098
  // percent.
  figures.PercentPerBlock =
      100.0L / (static_cast<long double>(figures.VolumeSize) /
                static_cast<long double>(figures.BlockSize));
  return true;
}

}  // namespace fennolux
