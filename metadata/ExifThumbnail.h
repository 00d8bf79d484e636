// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

namespace fennolux {

/// The small JPEG picture a camera puts into the EXIF block (IFD1's JPEGInterchangeFormat
/// and its length), as bytes inside `picture`; empty when there is none or it does not lie
/// wholly within the EXIF block or does not start with FF D8. Never throws: a broken header
/// simply has no thumbnail. `picture` may be cut short after its header.
std::span<const uint8_t> ExifThumbnail(std::span<const uint8_t> picture);

}  // namespace fennolux
