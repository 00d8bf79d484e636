// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "metadata/ByteStream.h"

namespace fennolux {

/// JPEG marker codes (the byte after 0xFF) that the readers treat specially.
namespace JpegMarker {
inline constexpr uint8_t TEM = 0x01;
inline constexpr uint8_t RST0 = 0xD0;
inline constexpr uint8_t RST7 = 0xD7;
inline constexpr uint8_t SOI = 0xD8;
inline constexpr uint8_t EOI = 0xD9;
inline constexpr uint8_t SOS = 0xDA;
inline constexpr uint8_t APP1 = 0xE1;
}  // namespace JpegMarker

/// One marker segment handed out by the walker, with its own copy of the payload (the
/// bytes after the 2-byte length field; empty for markers without a length).
struct TFoundJPEGSegment {
  uint8_t MarkerCode = 0;
  std::vector<uint8_t> Payload;
};

/// Walks the marker segments at the head of a JPEG picture and hands out those whose
/// code was asked for. Unwanted segments are stepped over without being read. The walk
/// ends at EOI, or where a marker is expected and another byte stands (normally the
/// entropy-coded data behind the SOS header).
/// The parser does not own the stream; it must outlive the parser.
/// Thread contract: one thread at a time.
class TJPEGHeaderParser {
 public:
  /// Reads the start-of-image marker at the stream's position. Throws EReadError when two
  /// bytes are not there, EInvalidJPEGHeader when they are not FF D8.
  TJPEGHeaderParser(TByteStream& stream, const std::bitset<256>& wantedCodes);

  /// Moves to the next wanted segment; true when one was found (it is then Current).
  /// Throws EReadError when the picture ends where a marker, a length or a wanted payload
  /// should be. After it has returned false for EOI it returns false without reading.
  bool MoveNext();

  /// The segment found by the last MoveNext that returned true; nullptr otherwise.
  const TFoundJPEGSegment* Current() const { return Found ? &*Found : nullptr; }

 private:
  TByteStream& Stream;
  std::bitset<256> Wanted;
  uint64_t ResumePosition = 0;
  uint8_t LastMarkerCode = JpegMarker::SOI;
  std::optional<TFoundJPEGSegment> Found;
};

/// True when `segment` is an APP1 segment whose payload holds a TIFF header, either
/// behind the six bytes "Exif" 00 00 or at its very start.
bool IsExifBlock(const TFoundJPEGSegment& segment);

}  // namespace fennolux
