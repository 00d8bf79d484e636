// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

namespace fennolux {

/// Which pictures a run keeps: a set of flags.
enum TFilterFlags : uint8_t {
  KeepEveryPicture = 1,
  KeepCameraPictures = 2,    ///< the main image directory names a camera maker
  KeepSoftwarePictures = 4,  ///< the main image directory names a software
};

/// Asks a picture's EXIF block whether it names the wanted origin.
/// Thread contract: used by one run's worker thread at a time.
class IOriginFilter {
 public:
  virtual ~IOriginFilter() = default;
  /// True when the picture names a camera maker (if `wantMake`) or a software (if
  /// `wantSoftware`). Never throws for damaged pictures: it judges what it could read.
  virtual bool NamesOrigin(std::span<const uint8_t> picture, bool wantMake, bool wantSoftware) = 0;
};

}  // namespace fennolux
