// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/ExifThumbnail.h"

#include <cstring>
#include <exception>

#include "metadata/ExifData.h"

namespace fennolux {
namespace {

constexpr uint16_t JpegInterchangeFormat = 0x0201;
constexpr uint16_t JpegInterchangeFormatLength = 0x0202;

// The bytes of the first APP1 segment that holds "Exif\0\0", after that identifier: the
// TIFF block the thumbnail's offset counts from.
std::span<const uint8_t> ExifTiffBlock(std::span<const uint8_t> picture) {
  if (picture.size() < 4 || picture[0] != 0xFF || picture[1] != 0xD8) return {};
  size_t at = 2;
  // Segments up to the scan; each has a two-byte length that counts itself.
  while (picture.size() - at >= 4) {
    if (picture[at] != 0xFF) return {};
    const uint8_t marker = picture[at + 1];
    if (marker == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return {};
    const size_t length = (static_cast<size_t>(picture[at + 2]) << 8) | picture[at + 3];
    if (length < 2 || length > picture.size() - at - 2) return {};
    const std::span<const uint8_t> body = picture.subspan(at + 4, length - 2);
    if (marker == 0xE1 && body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0) return body.subspan(6);
    at += 2 + length;
  }
  return {};
}

uint64_t FirstNumber(const TExifTag* tag) {
  if (tag == nullptr || !tag->HeaderValid() || tag->ElementCount() < 1) return 0;
  const std::vector<uint8_t>& data = tag->Data();
  // Host byte order, in the tag's own type: SHORT (3) or LONG (4).
  if (tag->DataType() == 4 && data.size() >= 4) {
    uint32_t value = 0;
    std::memcpy(&value, data.data(), 4);
    return value;
  }
  if (tag->DataType() == 3 && data.size() >= 2) {
    uint16_t value = 0;
    std::memcpy(&value, data.data(), 2);
    return value;
  }
  return 0;
}

}  // namespace

std::span<const uint8_t> ExifThumbnail(std::span<const uint8_t> picture) {
  const std::span<const uint8_t> block = ExifTiffBlock(picture);
  if (block.empty()) return {};
  TExifData exif;
  try {
    exif.LoadFromJpeg(picture);
  } catch (const std::exception&) {
    // The walk goes on past the EXIF block to the end of the header and may run off a
    // picture read only in part; what it loaded before that stays.
  }
  const TExifSection& ifd1 = exif.SectionOf(TExifSectionKind::ThumbnailIFD);
  const uint64_t offset = FirstNumber(ifd1.FindTag(JpegInterchangeFormat));
  const uint64_t length = FirstNumber(ifd1.FindTag(JpegInterchangeFormatLength));
  if (offset == 0 || length < 4 || offset >= block.size() || length > block.size() - offset) return {};
  const std::span<const uint8_t> thumbnail = block.subspan(offset, length);
  if (thumbnail[0] != 0xFF || thumbnail[1] != 0xD8) return {};
  return thumbnail;
}

}  // namespace fennolux
