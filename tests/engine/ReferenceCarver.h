// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The carving rules written the slow, obvious way: one window request per step, no
// in-place shortcuts, no remembered paths. The real carver must give exactly the same
// pictures.

#include <cstring>
#include <vector>

#include "engine/JpegCarverUnit.h"
#include "engine/JpegDecodeCheck.h"
#include "engine/ScanWindowUnit.h"

namespace fennolux::test {

struct TCarvedPicture {
  uint64_t Offset = 0;
  std::vector<uint8_t> Bytes;
  bool operator==(const TCarvedPicture&) const = default;
};

// Whether a carve from a start without an identifier carries one in a header segment, so
// that the identifier rules are the ones to find its picture.
inline bool HoldsIdentifierSegment(const std::vector<uint8_t>& picture) {
  for (size_t at = 2; at + 4 <= picture.size() && picture[at] == 0xFF && picture[at + 1] != 0xDA;) {
    const uint8_t m = picture[at + 1];
    if (m < 0x02 || (m >= 0xD0 && m <= 0xD9)) {
      at += 2;
      continue;
    }
    if (at + 4 + 29 <= picture.size() && TJpegCarver::IsIdentifier(picture.data() + at + 4)) return true;
    at += 2 + (picture[at + 2] << 8 | picture[at + 3]);
  }
  return false;
}

inline std::vector<TCarvedPicture> CarveByteByByte(TScanWindow& w) {
  std::vector<TCarvedPicture> kept;
  const auto lengthless = [](uint8_t m) { return m < 0x02 || (m >= 0xD0 && m <= 0xD9); };
  const auto impossibleInScan = [](uint8_t code) { return (code >= 0x02 && code <= 0xBF) || code == 0xD8; };
  const int64_t max = static_cast<int64_t>(TJpegCarver::MaxPictureSize);
  int64_t pos = 0;
  int64_t rejectedEnd = -1;
  int rejectedAtEnd = 0;
  for (;;) {
    // A start: the identifier's 29 bytes stand six bytes on, all of them on the volume; or
    // a start marker and one of the other first segments.
    w.Position = pos;
    const uint8_t* candidate = w.Peek(35);
    if (candidate == nullptr) break;
    const bool byIdentifier = TJpegCarver::IsIdentifier(candidate + 6);
    if (!byIdentifier && !TJpegCarver::IsOtherStart(candidate)) {
      ++pos;
      continue;
    }
    const int64_t start = pos;
    std::vector<uint8_t> picture(candidate, candidate + 2);
    int64_t p = start + 2;
    bool complete = false;
    bool scanning = false;
    // Every way out of these loops but the end marker drops the carve.
    for (;;) {
      w.Position = p;
      const uint8_t* h = w.Peek(4);
      if (h == nullptr || h[0] != 0xFF || h[1] == 0xD8) break;
      const uint8_t m = h[1];
      if (lengthless(m)) {
        picture.insert(picture.end(), h, h + 2);
        p += 2;
      } else {
        const int64_t segment = (h[2] << 8 | h[3]) + 2;
        const uint8_t* bytes = w.Peek(segment);
        if (bytes == nullptr) break;
        picture.insert(picture.end(), bytes, bytes + segment);
        p += segment;
        if (m == 0xDA) {
          scanning = true;
          break;
        }
      }
      if (p - start > max) break;
    }
    while (scanning) {
      w.Position = p;
      const uint8_t* pair = w.Peek(2);
      if (pair == nullptr) break;
      if (pair[0] == 0xFF && pair[1] == 0xD9) {
        picture.insert(picture.end(), {0xFF, 0xD9});
        p += 2;
        complete = true;
        break;
      }
      if (pair[0] == 0xFF && impossibleInScan(pair[1])) break;
      picture.push_back(pair[0]);
      p += 1;
      if (p - start > max) break;
    }
    if (complete && !byIdentifier) {
      // Kept when no identifier segment claims it, fewer than MaxRejectedAtOneEnd judged
      // carves in a row were turned down at this end, its restarts are in order and it decodes.
      if (HoldsIdentifierSegment(picture) || (p == rejectedEnd && rejectedAtEnd >= TJpegCarver::MaxRejectedAtOneEnd)) {
        complete = false;
      } else if (!CheckRestartMarkers(picture).InOrder || !CheckJpegDecodes(picture).Decodes) {
        complete = false;
        rejectedAtEnd = p == rejectedEnd ? rejectedAtEnd + 1 : 1;
        rejectedEnd = p;
      }
    }
    if (complete) {
      picture[0] = 0xFF;
      picture[1] = 0xD8;
      kept.push_back({static_cast<uint64_t>(start), std::move(picture)});
      pos = p;
    } else {
      pos = start + 1;
    }
  }
  return kept;
}

}  // namespace fennolux::test
