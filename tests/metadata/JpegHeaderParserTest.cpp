// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/Errors.h"
#include "metadata/JpegHeaderParser.h"
#include "tests/support/JpegBuilder.h"

namespace fennolux {
namespace {

using test::TJpegBuilder;

// The wanted set holds only APP1 (0xE1). The parser hands out APP1 payloads and steps over every
// other segment by its length.
std::bitset<256> App1Only() {
  std::bitset<256> wanted;
  wanted.set(JpegMarker::APP1);
  return wanted;
}

// Every wanted segment the walk hands out, until MoveNext returns false.
std::vector<TFoundJPEGSegment> Walk(const std::vector<uint8_t>& picture) {
  TByteStream stream(picture);
  TJPEGHeaderParser parser(stream, App1Only());
  std::vector<TFoundJPEGSegment> found;
  while (parser.MoveNext()) found.push_back(*parser.Current());
  return found;
}

// A fixed byte pattern, so payload checks compare against a known content and size.
std::vector<uint8_t> Filler(size_t count) { return std::vector<uint8_t>(count, 0x5A); }

// APP0 (JFIF) and DQT (0xDB) are stepped over. After the APP1 the walk reaches the scan header, so
// MoveNext returns false.
TEST(JpegHeaderParser, HandsOutWantedSegmentAndStepsOverTheRest) {
  const auto picture = TJpegBuilder()
                           .Soi()
                           .Jfif()
                           .Segment(0xE1, Filler(198))
                           .Segment(0xDB, Filler(65))
                           .ScanAndEnd()
                           .Build();
  TByteStream stream(picture);
  TJPEGHeaderParser parser(stream, App1Only());
  ASSERT_TRUE(parser.MoveNext());
  EXPECT_EQ(parser.Current()->MarkerCode, 0xE1);
  EXPECT_EQ(parser.Current()->Payload, Filler(198));
  EXPECT_FALSE(parser.MoveNext());
  // Once MoveNext has returned false, Current is null.
  EXPECT_EQ(parser.Current(), nullptr);
}

// Runs of 0xFF before a marker code are fill. RST0 to RST7 and TEM carry no length field, so the
// walk steps over their two bytes alone.
TEST(JpegHeaderParser, SkipsFillBytesAndLengthlessMarkers) {
  const auto picture = TJpegBuilder()
                           .Soi()
                           .Raw({0xFF, 0xFF, 0xFF})  // fill bytes before a code
                           .Segment(0xE1, {1, 2, 3})
                           .Marker(0xD0)  // RST0
                           .Marker(0x01)  // TEM
                           .Marker(0xD7)  // RST7
                           .Raw({0xFF})
                           .Segment(0xE1, {4, 5})
                           .ScanAndEnd()
                           .Build();
  const auto found = Walk(picture);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Payload, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(found[1].Payload, (std::vector<uint8_t>{4, 5}));
}

// The walk ends at the scan header, so an APP1 written after it is never handed out.
TEST(JpegHeaderParser, SegmentsBehindTheScanHeaderAreNotSeen) {
  const auto picture = TJpegBuilder().Soi().ScanAndEnd().Segment(0xE1, {1, 2, 3}).Build();
  EXPECT_TRUE(Walk(picture).empty());
}

TEST(JpegHeaderParser, LengthBelowTwoWrapsToNearly64KiB) {
  // Lengths 0 and 1 count as 65536 and 65537: the payload is 65534 or 65535 bytes.
  for (uint16_t length : {0, 1}) {
    // The length counts its own two bytes. Length 0 counts as 65536, leaving 65534 payload bytes;
    // length 1 counts as 65537, leaving 65535.
    const size_t payloadSize = length == 0 ? 65534 : 65535;
    const auto picture = TJpegBuilder().Soi().SegmentWithLength(0xE1, length, Filler(payloadSize)).ScanAndEnd().Build();
    const auto found = Walk(picture);
    ASSERT_EQ(found.size(), 1u) << "length " << length;
    EXPECT_EQ(found[0].Payload.size(), payloadSize) << "length " << length;
  }
}

// Running out of bytes throws EReadError rather than ending the walk with false. This holds
// whether the shortfall is in fill, in a length field, in a wanted payload or in a skip.
TEST(JpegHeaderParser, RunningOutOfBytesIsAReadError) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Picture;
  };
  const TCase cases[] = {
      {"only SOI", TJpegBuilder().Soi().Build()},
      {"ends after a wanted segment", TJpegBuilder().Soi().Segment(0xE1, Filler(10)).Build()},
      {"ends after an unwanted segment", TJpegBuilder().Soi().Segment(0xE0, Filler(10)).Build()},
      {"wanted length 0 in a short picture", TJpegBuilder().Soi().SegmentWithLength(0xE1, 0, Filler(100)).ScanAndEnd().Build()},
      {"unwanted length 0 skips past the end", TJpegBuilder().Soi().SegmentWithLength(0xE2, 0, Filler(100)).ScanAndEnd().Build()},
      {"wanted payload cut short", TJpegBuilder().Soi().SegmentWithLength(0xE1, 50, Filler(20)).Build()},
      {"ends inside the length", TJpegBuilder().Soi().Raw({0xFF, 0xE1, 0x00}).Build()},
      {"ends inside fill bytes", TJpegBuilder().Soi().Raw({0xFF, 0xFF, 0xFF}).Build()},
  };
  for (const TCase& c : cases) {
    TByteStream stream(c.Picture);
    TJPEGHeaderParser parser(stream, App1Only());
    // The loop drains MoveNext. Reaching ADD_FAILURE means the whole walk ended without a throw.
    try {
      while (parser.MoveNext()) {
      }
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EReadError& error) {
      EXPECT_STREQ(error.what(), "Stream read error") << c.Name;
    }
  }
}

TEST(JpegHeaderParser, WalkEndsWhereNoMarkerStands) {
  // After SOI the byte 0x00 is no marker prefix, so the walk ends quietly even though a
  // well-formed APP1 follows.
  EXPECT_TRUE(Walk(TJpegBuilder().Soi().Raw({0x00, 0xFF, 0xE1, 0x00, 0x04, 1, 2}).Build()).empty());
}

TEST(JpegHeaderParser, EndOfImageEndsTheWalkForGood) {
  const auto picture = TJpegBuilder().Soi().Marker(0xD9).Segment(0xE1, {1, 2}).Build();
  TByteStream stream(picture);
  TJPEGHeaderParser parser(stream, App1Only());
  // EOI ends the walk. A second MoveNext stays false rather than reading on into the APP1 behind
  // it.
  EXPECT_FALSE(parser.MoveNext());
  EXPECT_FALSE(parser.MoveNext());
}

TEST(JpegHeaderParser, WalksFromTheStreamPosition) {
  auto bytes = std::vector<uint8_t>{0xAA, 0xBB, 0xCC};
  const auto picture = TJpegBuilder().Soi().Segment(0xE1, {7}).ScanAndEnd().Build();
  bytes.insert(bytes.end(), picture.begin(), picture.end());
  TByteStream stream(bytes);
  // The parser starts at the stream's current position, where it expects SOI, and not at byte 0.
  stream.Seek(3);
  TJPEGHeaderParser parser(stream, App1Only());
  ASSERT_TRUE(parser.MoveNext());
  EXPECT_EQ(parser.Current()->Payload, std::vector<uint8_t>{7});
}

TEST(JpegHeaderParser, CreationNeedsStartOfImage) {
  const std::vector<uint8_t> oneByte{0xFF};
  TByteStream shortStream(oneByte);
  // The constructor reads SOI at once. One byte is too few and gives a read error, not a header
  // error.
  EXPECT_THROW(TJPEGHeaderParser(shortStream, App1Only()), EReadError);

  // Two full bytes that are not FF D8 give EInvalidJPEGHeader.
  const std::vector<uint8_t> notJpeg{0xFF, 0xD9, 0xFF, 0xD8};
  TByteStream wrongStream(notJpeg);
  try {
    TJPEGHeaderParser parser(wrongStream, App1Only());
    ADD_FAILURE() << "no error";
  } catch (const EInvalidJPEGHeader& error) {
    EXPECT_STREQ(error.what(), "JPEG header is not valid");
  }
}

TEST(IsExifBlock, NeedsApp1AndATiffHeader) {
  // Puts the six-byte "Exif\0\0" prefix in front of the given tail.
  auto withPrefix = [](std::vector<uint8_t> tail) {
    std::vector<uint8_t> payload{'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tail.begin(), tail.end());
    return payload;
  };
  struct TCase {
    const char* Name;
    uint8_t Marker;
    std::vector<uint8_t> Payload;
    bool Expected;
  };
  // With the prefix, four header bytes after it are enough: II or MM, then 0x2A in either byte
  // order, whichever mark is given. Without the prefix, an 8-byte TIFF header is needed and 7
  // bytes are refused. The same bytes in APP2 never count.
  const TCase cases[] = {
      {"Exif prefix, II 2A 00", 0xE1, withPrefix({'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}), true},
      {"MM 00 2A without prefix", 0xE1, {'M', 'M', 0x00, 0x2A, 0, 0, 0, 8}, true},
      {"MM with 2A 00", 0xE1, withPrefix({'M', 'M', 0x2A, 0x00}), true},
      {"II with 00 2A", 0xE1, withPrefix({'I', 'I', 0x00, 0x2A}), true},
      {"same block in APP2", 0xE2, withPrefix({'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}), false},
      {"9 bytes: prefix, II and one more", 0xE1, withPrefix({'I', 'I', 0x2A}), false},
      {"7-byte TIFF header", 0xE1, {'I', 'I', 0x2A, 0x00, 8, 0, 0}, false},
      {"wrong mark", 0xE1, withPrefix({'I', 'M', 0x2A, 0x00}), false},
      {"wrong magic", 0xE1, withPrefix({'I', 'I', 0x2B, 0x00}), false},
      {"XMP", 0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', 0}, false},
  };
  // Each case checks a segment made of its marker and payload.
  for (const TCase& c : cases) EXPECT_EQ(IsExifBlock({c.Marker, c.Payload}), c.Expected) << c.Name;
}

}  // namespace
}  // namespace fennolux
