// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "metadata/ExifData.h"

namespace fennolux {

/// `text` without its leading and trailing UTF-16 code units up to U+0020 (spaces, control
/// characters and U+0000).
std::u16string_view TrimText(std::u16string_view text);

/// Loads the EXIF block of one complete picture into `exif` the way the run reads it: a
/// picture whose block cannot be read to its end keeps the tags loaded before the reader
/// gave up. The reader's errors never leave this function.
void LoadPictureExif(TExifData& exif, std::span<const uint8_t> picture);

/// The origin filter's question, asked of a picture already in `loaded` (LoadPictureExif).
bool ExifNamesOrigin(const TExifData& loaded, bool wantMake, bool wantSoftware);

/// The origin filter's question about one complete picture: does the main image directory
/// of its EXIF block name a camera maker (tag 271 Make, when `wantMake`) or a software (tag
/// 305 Software, when `wantSoftware`)? A tag counts when it exists, its entry was valid as
/// read and its trimmed ValueText is not empty. With neither wanted the answer is false.
/// A picture whose EXIF block cannot be read to its end is judged by the tags that were
/// loaded before the reader gave up; the reader's errors never leave this function.
/// `exif` is the run's container; it is left empty.
bool ExifNamesOrigin(TExifData& exif, std::span<const uint8_t> picture, bool wantMake, bool wantSoftware);

}  // namespace fennolux
