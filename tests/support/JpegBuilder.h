// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace fennolux::test {

/// "Exif" 00 00 followed by `tiff`: the payload of an EXIF APP1 segment.
std::vector<uint8_t> ExifPayload(const std::vector<uint8_t>& tiff);

/// Writes JPEG marker bytes one segment at a time, exactly as asked: lengths may lie,
/// fill bytes may stand anywhere, and nothing is added behind the caller's back.
class TJpegBuilder {
 public:
  /// FF D8.
  TJpegBuilder& Soi();
  /// FF and `code` with no length field (RSTn, TEM, EOI), or the start of anything.
  TJpegBuilder& Marker(uint8_t code);
  /// FF, `code`, a big-endian length of payload + 2, the payload.
  TJpegBuilder& Segment(uint8_t code, const std::vector<uint8_t>& payload);
  /// FF, `code`, the given length field whatever the payload, the payload.
  TJpegBuilder& SegmentWithLength(uint8_t code, uint16_t lengthField, const std::vector<uint8_t>& payload);
  /// An APP0 JFIF segment of length 16.
  TJpegBuilder& Jfif();
  /// An APP1 segment holding "Exif" 00 00 and `tiff`.
  TJpegBuilder& Exif(const std::vector<uint8_t>& tiff);
  /// An APP1 XMP segment with a tiny packet.
  TJpegBuilder& Xmp();
  /// A one-component SOS header, a few bytes of entropy-coded data and EOI.
  TJpegBuilder& ScanAndEnd();
  /// Bytes as they are.
  TJpegBuilder& Raw(const std::vector<uint8_t>& bytes);
  TJpegBuilder& Raw(std::initializer_list<uint8_t> bytes) { return Raw(std::vector<uint8_t>(bytes)); }

  std::vector<uint8_t> Build() const { return Bytes; }

  /// SOI, JFIF, the EXIF block of `tiff`, a scan and EOI: a complete picture header.
  static std::vector<uint8_t> PictureWithExif(const std::vector<uint8_t>& tiff);

 private:
  std::vector<uint8_t> Bytes;
};

}  // namespace fennolux::test
