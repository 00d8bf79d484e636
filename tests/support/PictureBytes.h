// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fennolux::test {

/// Which segment follows the start marker: what decides whether the carver sees a start.
enum class TFirstSegment { Exif, Jfif, Xmp, QuantisationTable, App2 };

/// The shape of a made-up JPEG: real marker structure, random but well-formed
/// entropy-coded data (every FF stuffed or a restart marker), ending in FF D9.
struct TPictureShape {
  TFirstSegment First = TFirstSegment::Exif;
  size_t EntropyBytes = 2000;
  bool Thumbnail = false;   ///< an EXIF thumbnail with its own FF D8 ... FF D9 in the APP1
  int Scans = 1;            ///< more than one: progressive, with tables between the scans
  size_t App1Padding = 0;   ///< extra bytes in the APP1 body, for big header segments
  uint32_t Seed = 1;
};

std::vector<uint8_t> MakePicture(const TPictureShape& shape);

/// Random bytes that hold no identifier a carver would take for a picture start.
std::vector<uint8_t> MakeNoise(size_t count, uint32_t seed);

/// Appends `part` to `bytes`.
void Append(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part);

}  // namespace fennolux::test
