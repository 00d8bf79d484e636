// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/RealJpeg.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include <jpeglib.h>

namespace fennolux::test {

std::vector<uint8_t> EncodeRealJpeg(const TRealJpegShape& shape) {
  std::mt19937 random(shape.Seed);
  // The height is widened to size_t before multiplying, giving Width × Height × 3 bytes of RGB.
  std::vector<uint8_t> rgb(static_cast<size_t>(shape.Width) * shape.Height * 3);
  // Gradients with a little noise: real coefficients in every block, not one flat colour.
  for (int y = 0; y < shape.Height; ++y) {
    for (int x = 0; x < shape.Width; ++x) {
      uint8_t* pixel = &rgb[(static_cast<size_t>(y) * shape.Width + x) * 3];
      // The cast wraps the values modulo 256, so the gradients repeat across wide or tall
      // pictures.
      pixel[0] = static_cast<uint8_t>(x * 4 + random() % 16);
      pixel[1] = static_cast<uint8_t>(y * 3 + random() % 16);
      pixel[2] = static_cast<uint8_t>((x ^ y) * 2 + random() % 16);
    }
  }
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The standard error manager ends the process on a libjpeg error instead of returning.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // libjpeg allocates and grows the output buffer itself; `out` and `outSize` hold the result
  // after jpeg_finish_compress, and the buffer is freed with std::free once copied.
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = static_cast<JDIMENSION>(shape.Width);
  info.image_height = static_cast<JDIMENSION>(shape.Height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // jpeg_set_defaults must come after in_color_space, which it reads to choose the colour
  // settings.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  if (shape.Progressive) jpeg_simple_progression(&info);
  std::vector<jpeg_scan_info> scans;
  if (shape.ManyScans) {
    // This hand-made script replaces any simple progression. It holds a DC first scan of all three
    // components, one AC scan per component for each coefficient 1 to 63, a DC refinement, then
    // two rounds of AC refinement: 1 + 189 + 1 + 378 = 569 scans.
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 1});
    for (int component = 0; component < 3; ++component) {
      for (int k = 1; k < 64; ++k) scans.push_back({1, {component, 0, 0, 0}, k, k, 0, 2});
    }
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 1, 0});
    for (int low = 1; low >= 0; --low) {
      for (int component = 0; component < 3; ++component) {
        for (int k = 1; k < 64; ++k) scans.push_back({1, {component, 0, 0, 0}, k, k, low + 1, low});
      }
    }
    // `scans` must stay alive until compression ends, which holds because it lives to the end of
    // the function.
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  info.restart_in_rows = shape.RestartRows;
  info.write_JFIF_header = shape.Jfif ? TRUE : FALSE;
  info.write_Adobe_marker = shape.Adobe ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  // Rows are fed one at a time, each pointing into `rgb` at `next_scanline`.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = rgb.data() + static_cast<size_t>(info.next_scanline) * shape.Width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> bytes(out, out + outSize);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

std::vector<uint8_t> WithSegmentFirst(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  // The walk starts after SOI. It stops at SOS, at a byte that is not FF, or when no 4-byte header
  // fits.
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
    // The length field counts itself, so the 2 marker bytes are added to give the segment's whole
    // size.
    const size_t length = 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    if (jpeg[at + 1] == marker) {
      // The matching segment moves right after SOI; the segments that came before it keep their
      // order behind it. If no segment matches, the input comes back unchanged.
      std::vector<uint8_t> moved(jpeg.begin(), jpeg.begin() + 2);
      moved.insert(moved.end(), jpeg.begin() + static_cast<long>(at), jpeg.begin() + static_cast<long>(at + length));
      moved.insert(moved.end(), jpeg.begin() + 2, jpeg.begin() + static_cast<long>(at));
      moved.insert(moved.end(), jpeg.begin() + static_cast<long>(at + length), jpeg.end());
      return moved;
    }
    at += length;
  }
  return jpeg;
}

std::vector<uint8_t> WithFirstSegment(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segment) {
  // `segment` is inserted as given right after the first two bytes, so `jpeg` must hold at least
  // two bytes.
  std::vector<uint8_t> bytes(jpeg.begin(), jpeg.begin() + 2);
  bytes.insert(bytes.end(), segment.begin(), segment.end());
  bytes.insert(bytes.end(), jpeg.begin() + 2, jpeg.end());
  return bytes;
}

}  // namespace fennolux::test
