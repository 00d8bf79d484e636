// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/OriginFilter.h"
#include "metadata/ExifData.h"

namespace fennolux {

/// The origin filter backed by the EXIF probe: one container serves every picture of a run.
class TExifOriginFilter final : public IOriginFilter {
 public:
  bool NamesOrigin(std::span<const uint8_t> picture, bool wantMake, bool wantSoftware) override;

 private:
  TExifData Exif;
};

}  // namespace fennolux
