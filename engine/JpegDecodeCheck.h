// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fennolux {

/// What decoding a candidate picture showed.
struct TDecodeVerdict {
  /// True when libjpeg decoded every scan to the end marker without an error or a warning
  /// (a warning, such as "premature end of data" or a bad Huffman code, means the bytes
  /// are not one whole picture).
  bool Decodes = false;
  /// Where decoding stood when it first went wrong, as a byte offset into the candidate
  /// (the decoder reads a few bytes ahead, so the fault lies at or shortly before it);
  /// -1 when it decodes.
  int64_t FailedAt = -1;
  /// FailedAt counted from the first byte of the first scan's entropy-coded data; -1 when
  /// it decodes or went wrong before the first scan.
  int64_t ScanOffset = -1;
  /// The row of MCUs the decoder was reading then (counted from 0); -1 when it decodes or
  /// went wrong before the first scan.
  int64_t McuRow = -1;
  std::string Message;  ///< libjpeg's words for what went wrong; empty when it decodes
};

/// Decodes `picture` (FF D8 to its last byte) at 1/8 scale, which leaves the Huffman
/// decoding of every block but spares nearly all of the inverse DCT, upsampling and colour
/// conversion. The coefficient memory of a progressive picture is capped at
/// MaxDecodeMemory; a larger one counts as not decoding. Pure: safe on any thread, no Qt.
TDecodeVerdict CheckJpegDecodes(std::span<const uint8_t> picture);

/// Bytes of working memory a decode may take (libjpeg's max_memory_to_use).
inline constexpr long MaxDecodeMemory = 96L * 1024 * 1024;

/// What the restart markers in a picture's scans showed.
struct TRestartVerdict {
  /// False when some scan's restart markers are out of order (RST0..RST7 and round again,
  /// from RST0 at each scan) or fewer or more than the restart interval of its define
  /// restart interval segment calls for; true otherwise, also when there are none to check.
  bool InOrder = true;
  /// Scans that had a restart interval to check.
  int CheckedScans = 0;
  /// Offset into the picture of the first marker out of place, or of the scan's end
  /// when markers are missing; -1 when in order.
  int64_t FirstWrongAt = -1;
};

/// Walks the header segments and the entropy-coded data of `picture` and checks its
/// restart markers against the interval DRI gives: a cheap, strong sign that the scans
/// are the picture's own bytes, checked before a full decode. Never reads outside the span.
TRestartVerdict CheckRestartMarkers(std::span<const uint8_t> picture);

}  // namespace fennolux
