// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ExifOriginFilter.h"

#include "metadata/ExifOrigin.h"

namespace fennolux {

// Hands the check to ExifNamesOrigin with the filter's one container, reused for each picture.
bool TExifOriginFilter::NamesOrigin(std::span<const uint8_t> picture, bool wantMake, bool wantSoftware) {
  return ExifNamesOrigin(Exif, picture, wantMake, wantSoftware);
}

}  // namespace fennolux
