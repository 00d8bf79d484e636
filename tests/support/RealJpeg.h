// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace fennolux::test {

/// How libjpeg is to encode a made-up photograph.
struct TRealJpegShape {
  int Width = 64;
  int Height = 48;
  bool Jfif = false;         ///< write the JFIF APP0 first
  bool Adobe = false;        ///< write Adobe's APP14 first
  bool Progressive = false;
  int RestartRows = 0;       ///< a restart marker every this many MCU rows; 0: none
  /// Progressive in the most scans it can be: every AC coefficient of every component in
  /// scans of its own, at three bit depths (about 570 scans).
  bool ManyScans = false;
  uint32_t Seed = 1;         ///< varies the pixels
};

/// A picture libjpeg writes and decodes: pixels with some structure, quality 85, 4:2:0.
/// Without Jfif and Adobe its first segment is the quantisation table (FF DB).
std::vector<uint8_t> EncodeRealJpeg(const TRealJpegShape& shape);

/// The same picture with the first header segment whose marker is `marker` moved to the
/// front, right after FF D8 (tables and the frame header may come in any order before
/// the scan).
std::vector<uint8_t> WithSegmentFirst(const std::vector<uint8_t>& jpeg, uint8_t marker);

/// The same picture with `segment` (marker, length and body) put right after FF D8.
std::vector<uint8_t> WithFirstSegment(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segment);

}  // namespace fennolux::test
