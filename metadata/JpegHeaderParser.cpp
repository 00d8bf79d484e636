// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/JpegHeaderParser.h"

#include <algorithm>
#include <array>

#include "metadata/Errors.h"

namespace fennolux {

namespace {

// Markers that stand alone on the wire: no length field follows them.
bool HasNoLength(uint8_t code) {
  return code == 0x00 || code == JpegMarker::TEM || (code >= JpegMarker::RST0 && code <= JpegMarker::EOI);
}

constexpr std::array<uint8_t, 6> ExifPrefix{0x45, 0x78, 0x69, 0x66, 0x00, 0x00};

}  // namespace

TJPEGHeaderParser::TJPEGHeaderParser(TByteStream& stream, const std::bitset<256>& wantedCodes)
    : Stream(stream), Wanted(wantedCodes) {
  const uint64_t start = Stream.Position();
  std::array<uint8_t, 2> soi{};
  Stream.Read(soi);
  if (soi[0] != 0xFF || soi[1] != JpegMarker::SOI) throw EInvalidJPEGHeader();
  ResumePosition = start + 2;
}

bool TJPEGHeaderParser::MoveNext() {
  Found.reset();
  if (LastMarkerCode == JpegMarker::EOI) return false;
  Stream.Seek(ResumePosition);
  for (;;) {
    if (Stream.ReadByte() != 0xFF) return false;
    // Any number of 0xFF fill bytes may stand before the code.
    uint8_t code = Stream.ReadByte();
    while (code == 0xFF) code = Stream.ReadByte();
    LastMarkerCode = code;

    uint16_t payloadLength = 0;
    if (!HasNoLength(code)) {
      const uint8_t high = Stream.ReadByte();
      const uint8_t low = Stream.ReadByte();
      // The length counts its own two bytes; 0 and 1 wrap round to 65534 and 65535, as the
      // 16-bit field arithmetic of the wire format gives.
      payloadLength = static_cast<uint16_t>(((high << 8) | low) - 2);
    }

    if (Wanted.test(code)) {
      const auto payload = Stream.View(payloadLength);
      Found.emplace(TFoundJPEGSegment{code, std::vector<uint8_t>(payload.begin(), payload.end())});
      ResumePosition = Stream.Position();
      return true;
    }
    if (code == JpegMarker::EOI) return false;
    // A skip past the end is no error by itself; the marker read that follows reports it.
    Stream.Seek(Stream.Position() + payloadLength);
  }
}

bool IsExifBlock(const TFoundJPEGSegment& segment) {
  if (segment.MarkerCode != JpegMarker::APP1) return false;
  const std::vector<uint8_t>& payload = segment.Payload;
  if (payload.size() < 8) return false;
  const size_t p = std::equal(ExifPrefix.begin(), ExifPrefix.end(), payload.begin()) ? 6 : 0;
  if (payload.size() - p < 4) return false;
  const bool markOk = (payload[p] == 0x49 && payload[p + 1] == 0x49) || (payload[p] == 0x4D && payload[p + 1] == 0x4D);
  // Either magic byte order is accepted after either mark; the TIFF reader decides the order.
  const bool magicOk = (payload[p + 2] == 0x2A && payload[p + 3] == 0x00) || (payload[p + 2] == 0x00 && payload[p + 3] == 0x2A);
  return markOk && magicOk;
}

}  // namespace fennolux
