// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/JpegBuilder.h"

namespace fennolux::test {

std::vector<uint8_t> ExifPayload(const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> payload{'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return payload;
}

TJpegBuilder& TJpegBuilder::Soi() { return Marker(0xD8); }

TJpegBuilder& TJpegBuilder::Marker(uint8_t code) { return Raw({0xFF, code}); }

// The length field counts its own two bytes plus the payload but not the marker, so the 14-byte
// JFIF payload of Jfif gets a length of 16.
TJpegBuilder& TJpegBuilder::Segment(uint8_t code, const std::vector<uint8_t>& payload) {
  return SegmentWithLength(code, static_cast<uint16_t>(payload.size() + 2), payload);
}

// The length is written high byte first, so 0x0110 gives FF code 01 10. The payload then follows
// in full, even where it disagrees with lengthField.
TJpegBuilder& TJpegBuilder::SegmentWithLength(uint8_t code, uint16_t lengthField, const std::vector<uint8_t>& payload) {
  Raw({0xFF, code, static_cast<uint8_t>(lengthField >> 8), static_cast<uint8_t>(lengthField & 0xFF)});
  return Raw(payload);
}

TJpegBuilder& TJpegBuilder::Jfif() {
  return Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
}

TJpegBuilder& TJpegBuilder::Exif(const std::vector<uint8_t>& tiff) { return Segment(0xE1, ExifPayload(tiff)); }

TJpegBuilder& TJpegBuilder::Xmp() {
  using namespace std::string_view_literals;
  // The namespace identifier ends in a zero byte, which the literal must keep.
  constexpr std::string_view Packet = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"sv;
  // The string_view keeps the zero byte inside the literal, so the payload holds the identifier,
  // that zero byte and the packet.
  return Segment(0xE1, std::vector<uint8_t>(Packet.begin(), Packet.end()));
}

// The scan header goes through Segment, so its six bytes get a length of 8. The raw bytes after it
// are entropy-coded data holding one stuffed FF 00 pair, then FF D9.
TJpegBuilder& TJpegBuilder::ScanAndEnd() {
  Segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  return Raw({0x12, 0x34, 0x56, 0xFF, 0x00, 0x78, 0xFF, 0xD9});
}

// Every other writer ends here: it appends to Bytes and returns the builder so calls chain.
TJpegBuilder& TJpegBuilder::Raw(const std::vector<uint8_t>& bytes) {
  Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> TJpegBuilder::PictureWithExif(const std::vector<uint8_t>& tiff) {
  // Build returns Bytes by value, so the temporary builder's contents come back as a vector of
  // their own.
  return TJpegBuilder().Soi().Jfif().Exif(tiff).ScanAndEnd().Build();
}

}  // namespace fennolux::test
