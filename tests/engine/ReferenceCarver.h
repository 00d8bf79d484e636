// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The carving rules written the slow, obvious way: one window request per byte, no
// in-place shortcuts. The real carver must give exactly the same pictures.

#include <cstring>
#include <vector>

#include "engine/JpegCarverUnit.h"
#include "engine/ScanWindowUnit.h"

namespace fennolux::test {

inline std::vector<std::vector<uint8_t>> CarveByteByByte(TScanWindow& w) {
  std::vector<std::vector<uint8_t>> kept;
  std::vector<uint8_t> picture;
  const auto append = [&](const uint8_t* bytes, size_t count) { picture.insert(picture.end(), bytes, bytes + count); };
  const auto impossibleInScan = [](uint8_t code) { return (code >= 0x02 && code <= 0xBF) || code == 0xD8; };
  const size_t max = TJpegCarver::MaxPictureSize;
  bool skipHead = false;
  for (;;) {
    if (!skipHead && w.AtEnd()) break;
    skipHead = false;
    w.Position += 6;
    if (!TJpegCarver::IsIdentifier(w.Peek(29))) {
      w.Position -= 5;
      continue;
    }
    w.Position -= 6;
    append(w.Peek(2), 2);
    w.Position += 2;
    enum { Incomplete, Complete, Oversize } end = Incomplete;
    bool scanning = false;
    for (;;) {
      if (w.AtEnd()) break;
      const uint8_t* h = w.Peek(4);
      const uint8_t lead = h[0], m = h[1];
      const int64_t length = h[2] * 256 + h[3];
      if (lead != 0xFF || m == 0xD8) break;
      if (m < 0x02 || (m >= 0xD0 && m <= 0xD9)) {
        append(h, 2);
        w.Position += 2;
      } else {
        append(w.Peek(length + 2), static_cast<size_t>(length + 2));
        w.Position += length + 2;
        if (m == 0xDA) {
          scanning = true;
          break;
        }
      }
      if (picture.size() > max) {
        end = Oversize;
        break;
      }
    }
    while (scanning) {
      if (w.AtEnd()) break;
      const uint8_t* pair = w.Peek(2);
      const uint8_t a = pair[0], b = pair[1];
      w.Position += 2;
      if (a == 0xFF && b == 0xD9) {
        picture.push_back(a);
        picture.push_back(b);
        end = Complete;
        break;
      }
      if (a == 0xFF && impossibleInScan(b)) {
        w.Position -= 2;
        break;
      }
      picture.push_back(a);
      if (picture.size() > max) {
        end = Oversize;
        break;
      }
      w.Position -= 1;
    }
    if (end == Complete) kept.push_back(picture);
    picture.clear();
    skipHead = end == Oversize;
  }
  return kept;
}

}  // namespace fennolux::test
