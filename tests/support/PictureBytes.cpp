// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/PictureBytes.h"

#include <cstring>
#include <random>
#include <string>

namespace fennolux::test {
namespace {

void Segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
  // The length counts its own two bytes plus the body and is written high byte first.
  const size_t length = body.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)});
  out.insert(out.end(), body.begin(), body.end());
}

// `withZeros` zero bytes follow the text: Text("Exif", 2) gives the six-byte EXIF identifier.
std::vector<uint8_t> Text(const char* text, size_t withZeros) {
  std::vector<uint8_t> bytes(text, text + std::strlen(text));
  bytes.insert(bytes.end(), withZeros, 0);
  return bytes;
}

void EntropyCoded(std::vector<uint8_t>& out, size_t count, std::mt19937& random) {
  // The restart counter starts again at 0 for each call, so each scan and the thumbnail number
  // their own markers from D0.
  int restart = 0;
  for (size_t i = 0; i < count; ++i) {
    const auto byte = static_cast<uint8_t>(random());
    out.push_back(byte);
    if (byte == 0xFF) {
      // Stuffing mostly; now and then a restart marker, as real pictures have.
      out.push_back(random() % 8 == 0 ? static_cast<uint8_t>(0xD0 + (restart++ & 7)) : 0x00);
    }
  }
}

}  // namespace

std::vector<uint8_t> MakePicture(const TPictureShape& shape) {
  std::mt19937 random(shape.Seed);
  std::vector<uint8_t> out{0xFF, 0xD8};
  switch (shape.First) {
    case TFirstSegment::Exif: {
      std::vector<uint8_t> body = Text("Exif", 2);
      // A little-endian TIFF header with an empty IFD0 is enough for the carver.
      body.insert(body.end(), {'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      if (shape.Thumbnail) {
        // The thumbnail lies inside the APP1 body, so its FF D8 and FF D9 fall within the
        // segment's length. Its data draws from the same generator, which changes every later
        // random byte.
        body.insert(body.end(), {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xDA, 0x00, 0x02});
        EntropyCoded(body, 64, random);
        body.insert(body.end(), {0xFF, 0xD9});
      }
      // The padding is 0x20 bytes, which makes the APP1 segment larger without adding markers.
      body.insert(body.end(), shape.App1Padding, 0x20);
      Segment(out, 0xE1, body);
      break;
    }
    case TFirstSegment::Jfif:
      Segment(out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
      break;
    case TFirstSegment::Xmp: {
      std::vector<uint8_t> body = Text("http://ns.adobe.com/xap/1.0/", 1);
      const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
      body.insert(body.end(), packet.begin(), packet.end());
      Segment(out, 0xE1, body);
      break;
    }
    // No first segment: the quantisation table written below directly follows SOI.
    case TFirstSegment::QuantisationTable:
      break;
    case TFirstSegment::App2:
      Segment(out, 0xE2, Text("ICC_PROFILE", 1));
      break;
  }
  std::vector<uint8_t> table(65);
  // Table values run from 1 to 50, taken from the shared generator, so the seed fixes them.
  for (auto& b : table) b = static_cast<uint8_t>(1 + random() % 50);
  Segment(out, 0xDB, table);
  // More than one scan selects the C2 frame marker, one scan the C0 marker.
  Segment(out, shape.Scans > 1 ? 0xC2 : 0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
  Segment(out, 0xC4, {0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // EntropyBytes is split evenly and the remainder dropped: 2000 bytes over 3 scans give 666 each.
  // A Scans value below 1 is treated as 1.
  const size_t perScan = shape.EntropyBytes / static_cast<size_t>(std::max(1, shape.Scans));
  for (int scan = 0; scan < std::max(1, shape.Scans); ++scan) {
    // Every scan after the first is preceded by another C4 table segment, so tables lie between
    // the scans.
    if (scan > 0) Segment(out, 0xC4, {0x10, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    Segment(out, 0xDA, {1, 1, 0, 0, 63, 0});
    EntropyCoded(out, perScan, random);
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> MakeNoise(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  // Random bytes hold an identifier about once in 2^40 positions; break any that appear so
  // a test's expectations depend on the planted pictures only.
  for (size_t i = 0; i + 5 <= count; ++i) {
    // Changing the first byte breaks the match; the bytes after it stay as they were.
    if (std::memcmp(&bytes[i], "JFIF\0", 5) == 0 || std::memcmp(&bytes[i], "Exif\0", 5) == 0) bytes[i] = 'X';
  }
  return bytes;
}

void Append(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
  bytes.insert(bytes.end(), part.begin(), part.end());
}

}  // namespace fennolux::test
