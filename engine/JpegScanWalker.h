// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace fennolux {

/// Walks the Huffman-coded scan of a baseline JPEG block by block, without the inverse DCT:
/// enough to tell where the bytes stop being this picture's scan, to stop at any MCU and go
/// on from there over other bytes, and to compare the brightness of a row of blocks with
/// the row above it. libjpeg cannot do the middle part: it has no way to save its place
/// and go on from it over bytes of another choosing, so trying a hundred continuations of
/// a picture broken in two would decode its first part a hundred times.
///
/// Stricter than libjpeg where a real encoder never goes: a run of zeros past the 64th
/// coefficient, a magnitude category a baseline picture cannot have or a marker inside an
/// MCU is an error here, where libjpeg makes up data and at most warns.
///
/// Only pictures with one interleaved scan of Huffman-coded 8-bit data (SOF0 or SOF1; what
/// cameras write) are walked; progressive and arithmetic-coded ones are not supported.
/// Pure: safe on any thread.
class TJpegScanWalker {
 public:
  /// Where the walk is between two MCUs: everything needed to go on from there.
  struct TPlace {
    int64_t Mcu = 0;          ///< MCUs decoded so far
    int64_t Byte = 0;         ///< stream offset of the next byte to load into the bit buffer
    uint64_t BitBuffer = 0;   ///< loaded bits not yet used, most significant first
    int Bits = 0;             ///< how many of them are valid
    int DcPredictor[4] = {};
    int64_t RestartsSeen = 0; ///< restart markers passed
  };

  enum class TStop : uint8_t {
    Finished,   ///< every MCU decoded and the stream's end marker follows at once
    Paused,     ///< `until` reached
    Broken,     ///< bytes that cannot be this picture's scan
    StreamEnd,  ///< the bytes ran out, or a marker came, before the last MCU
    TooLong,    ///< every MCU decoded, but more data before the end marker
  };

  struct TOutcome {
    TStop Stop = TStop::Broken;
    /// Stream offset where the walk stopped: the byte it could not go on at for Broken, the
    /// place after the last MCU otherwise (roughly: the bit buffer reads a few bytes ahead).
    int64_t At = 0;
  };

  /// Reads the header segments of `picture` (from FF D8 on). False when the picture is not
  /// one the walker supports or its headers are broken.
  bool ReadHeaders(std::span<const uint8_t> picture);

  /// Offset in the picture of the first byte of entropy-coded data.
  int64_t ScanStart() const { return ScanStartOffset; }
  int64_t McuCount() const { return McusAcross * McusDown; }
  int64_t McusPerRow() const { return McusAcross; }

  /// The place at the start of the scan.
  TPlace StartPlace() const;

  /// Walks on from `place` over `stream` (two pieces read as one: the bytes of a scan
  /// broken in two are its first part and a candidate second part) until MCU number
  /// `until` (or the last MCU), taking `place` along. `onMcu`, when given, is called before
  /// each MCU with the place it starts at. Stores the brightness (dequantised DC) of every
  /// block of the first component in `Brightness`, if that has been sized to
  /// BrightnessSize().
  TOutcome Walk(TPlace& place, std::span<const uint8_t> first, std::span<const uint8_t> second, int64_t until,
                const std::function<void(const TPlace&)>& onMcu = {});

  /// Blocks of the first component per MCU, and the size `Brightness` must have.
  int BlocksPerMcu() const { return Components[0].H * Components[0].V; }
  size_t BrightnessSize() const { return static_cast<size_t>(McuCount()) * static_cast<size_t>(BlocksPerMcu()); }
  std::vector<int16_t> Brightness;

  /// Mean difference in brightness between each top block of MCUs [from, to) and the block
  /// straight above it; -1 when none of them has a block above that was walked.
  double SeamAt(int64_t from, int64_t to) const;

 private:
  struct THuffman {
    bool Defined = false;
    // A 9-bit prefix gives most codes at once; longer ones are found by length.
    uint16_t Fast[512] = {};  // (length << 8) | symbol, 0 when the code is longer
    int32_t MaxCode[18] = {};
    int32_t ValueOffset[17] = {};
    uint8_t Values[256] = {};
  };
  struct TComponent {
    uint8_t Id = 0;
    int H = 1;
    int V = 1;
    int Quant = 0;
    int Dc = 0;
    int Ac = 0;
  };

  bool BuildTable(THuffman& table, const uint8_t* counts, const uint8_t* values, int valueCount);

  THuffman DcTables[4];
  THuffman AcTables[4];
  uint16_t QuantDc[4] = {1, 1, 1, 1};
  TComponent Components[4];
  int ComponentCount = 0;
  int64_t McusAcross = 0;
  int64_t McusDown = 0;
  int64_t RestartInterval = 0;
  int64_t ScanStartOffset = 0;

  class TBits;
  friend class TBits;
  bool DecodeMcu(TBits& bits, TPlace& place);
};

}  // namespace fennolux
