// SPDX-License-Identifier: GPL-3.0-or-later
// Writes starting inputs for the fuzz targets, made with the test builders:
//   <folder>/tiff   TIFF structures, bare and behind "Exif" 00 00
//   <folder>/jpeg   picture headers holding them, for the segment walker and the probe
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/JpegBuilder.h"
#include "tests/support/TiffBuilder.h"

namespace {

using namespace fennolux::test;
namespace fs = std::filesystem;

// Builds one undamaged TIFF in the given byte order. The Exif, interop and GPS sub-directories are
// made before they are filled, so the pointer tags below can refer to them. Interop hangs off the
// Exif directory rather than off IFD0, which matches the order in which
// TExifData::LoadFromTiffBlock follows the pointers.
std::vector<uint8_t> FullTiff(TByteOrder order) {
  TTiffBuilder tiff(order);
  TTiffDirectoryBuilder& ifd0 = tiff.Directory();
  tiff.Directory().Longs(513, {0}).Longs(514, {0}).Shorts(0x0103, {6});
  TTiffDirectoryBuilder& exif = tiff.SubDirectory();
  TTiffDirectoryBuilder& interop = tiff.SubDirectory().Ascii(0x0001, "R98").Bytes(0x0002, 7, {'0', '1', '0', '0'});
  TTiffDirectoryBuilder& gps = tiff.SubDirectory().Bytes(0x0000, 1, {2, 3, 0, 0}).Rationals(0x0002, {{51, 1}, {30, 1}, {1234, 100}});
  // Tag 0x9C9B is a BYTE tag inside the main image's XP text range, so TExifTag::ValueText decodes
  // it as UTF-16LE. Its six bytes are three code units; the last is dropped as the terminator,
  // which leaves two characters.
  ifd0.Ascii(271, "Canon")
      .Ascii(272, "Canon EOS 5D")
      .Shorts(274, {1})
      .Rationals(282, {{72, 1}})
      .Ascii(305, "GIMP 2.10")
      .Bytes(0x9C9B, 1, {'T', 0, 'i', 0, 0, 0})
      .Pointer(0x8769, exif)
      .Pointer(0x8825, gps, 13);
  // These values run every numeric branch of ElementText. A rational with a numerator near 2^32
  // tests unsigned printing, doubles and floats go through FloatText, and a SHORT or LONG with all
  // bits set tests the maximum values. A byte pair with the high bit on one side and not the other
  // is also included.
  exif.Rationals(0x829A, {{1, 250}})
      .Rationals(0x9201, {{0xFFFFFFF0, 3}}, 10)
      .Bytes(0x9286, 7, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'})
      .Doubles(0xC000, {1.5, -0.25})
      .Floats(0xC001, {2.5f})
      .Shorts(0xC002, {0xFFFF}, 8)
      .Bytes(0xC003, 6, {0x80, 0x7F})
      .Longs(0xC004, {0xFFFFFFFF}, 9)
      .Pointer(0xA005, interop);
  return tiff.Build();
}

// Even variants are little-endian and odd ones big-endian, so each kind of damage appears in both
// byte orders. main asks for variants 0 to 5, so the default branch serves only variant 5.
std::vector<uint8_t> DamagedTiff(int variant) {
  TTiffBuilder tiff(variant % 2 == 0 ? TByteOrder::Little : TByteOrder::Big);
  TTiffDirectoryBuilder& ifd0 = tiff.Directory();
  switch (variant) {
    case 0:  // count beyond the block
      ifd0.Ascii(271, "Nikon").Shorts(274, {1}).CountField(500);
      break;
    case 1:  // two invalid entries in a row
      ifd0.Ascii(271, "Nikon").Raw(272, 14, 1, 0).Raw(273, 99, 1, 0).Ascii(305, "x");
      break;
    case 2:  // values inside the header and past the block
      ifd0.Raw(271, 2, 6, 4).Raw(305, 2, 60, 0x20).Raw(306, 4, -1, 0);
      break;
    case 3:  // a chain that loops
      ifd0.Ascii(271, "Sony").NextField(8);
      break;
    // The sub-directory is damaged as well, so the parser's LoadSubDirectory path meets broken
    // counts, not just the main chain.
    case 4:  // a negative next offset, a pointer to a damaged sub-directory
    {
      TTiffDirectoryBuilder& sub = tiff.SubDirectory().Shorts(1, {1}).Raw(2, 0, 0, 0).CountField(400);
      ifd0.Ascii(271, "Olympus").Pointer(0x8769, sub).NextField(-6);
      break;
    }
    default:  // IFD0 offset past the block
      tiff.FirstDirectoryField(0x7FFFFFF0);
      ifd0.Ascii(271, "Kodak");
      break;
  }
  return tiff.Build();
}

void Write(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Takes exactly one argument, the seed folder. Any other count prints the usage line and returns
// 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <seed folder>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder / "tiff");
  fs::create_directories(folder / "jpeg");

  // Eight TIFFs in all: the full one in both byte orders plus the six damaged variants.
  std::vector<std::vector<uint8_t>> tiffs = {FullTiff(TByteOrder::Little), FullTiff(TByteOrder::Big)};
  for (int variant = 0; variant < 6; ++variant) tiffs.push_back(DamagedTiff(variant));

  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& tiff : tiffs) pictures.push_back(TJpegBuilder::PictureWithExif(tiff));
  const auto& full = tiffs[0];
  // Beyond the eight wrapped TIFFs, these hand-built headers test the segment walker. One has a
  // segment before the EXIF block plus a fill pair and standalone markers. One has two EXIF
  // blocks, where LoadFromJpeg loads only the first but still walks on. Others cover an APP1
  // holding a bare TIFF, a header with no EXIF, a segment with a zero length field, a nearly empty
  // EXIF block, and a picture that ends right after its start.
  pictures.push_back(TJpegBuilder().Soi().Xmp().Raw({0xFF, 0xFF}).Exif(full).Marker(0xD0).Marker(0x01).ScanAndEnd().Build());
  pictures.push_back(TJpegBuilder().Soi().Exif(tiffs[1]).Exif(full).ScanAndEnd().Build());
  pictures.push_back(TJpegBuilder().Soi().Segment(0xE1, tiffs[1]).ScanAndEnd().Build());
  pictures.push_back(TJpegBuilder().Soi().Jfif().ScanAndEnd().Build());
  pictures.push_back(TJpegBuilder().Soi().Exif(full).SegmentWithLength(0xDB, 0, {1, 2, 3}).Build());
  pictures.push_back(TJpegBuilder().Soi().Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0}).ScanAndEnd().Build());
  pictures.push_back(TJpegBuilder().Soi().Marker(0xD9).Build());

  // One counter runs across both folders, so file names never repeat and the final count is the
  // total. For example, 8 TIFFs written twice give 16, plus 15 pictures, for 31.
  int count = 0;
  for (const auto& tiff : tiffs) {
    Write(folder / "tiff" / ("seed-" + std::to_string(count++)), tiff);
    // Each TIFF is written a second time behind the EXIF prefix, so FuzzTiffReader's second Read
    // with a non-zero base also gets seeds.
    Write(folder / "tiff" / ("seed-" + std::to_string(count++)), ExifPayload(tiff));
  }
  for (const auto& picture : pictures) Write(folder / "jpeg" / ("seed-" + std::to_string(count++)), picture);
  std::cout << "wrote " << count << " seeds to " << folder << "\n";
  return 0;
}
