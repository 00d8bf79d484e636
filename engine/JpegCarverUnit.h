// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/ScanWindowUnit.h"

namespace fennolux {

/// Finds JPEG pictures in the raw bytes of a volume and cuts each one out whole.
///
/// A position is a picture start when an EXIF, JFIF or XMP identifier stands six bytes
/// after it (where it stands when the first segment after the start marker is one of
/// those application segments). From there the carve follows the marker structure: the
/// two start bytes, every header segment by its own length up to and including the
/// start of scan, then the entropy-coded bytes up to the first FF D9.
///
/// Damage does not cost the pictures after it: a header segment that does not begin
/// with FF (or is a second start marker), or a marker pair that cannot occur in
/// entropy-coded data (FF 02..BF, FF D8), ends the carve as incomplete, and the search
/// goes on at that very byte, where the next picture may begin. The carver never steps
/// back more than six bytes.
///
/// Thread contract: runs on the run's worker thread; `abortRequested` may be set from
/// any thread and is seen at the next loop head.
class TJpegCarver {
 public:
  /// A carve that grows past this many bytes is thrown away.
  static constexpr size_t MaxPictureSize = 15'728'640;

  /// `keep` receives every complete picture; the bytes are valid during the call only.
  /// What `keep` throws ends the carve and passes through Run.
  TJpegCarver(TScanWindow& window, const std::atomic<bool>& abortRequested,
              std::function<void(std::span<const uint8_t>)> keep);

  /// Carves until an abort is requested or the volume ends.
  void Run();

  /// True when the last carve reached its FF D9.
  bool PictureComplete = false;

  /// Index of the first candidate start in `bytes` at or below `lastCandidate` whose
  /// identifier matches; -1 when none. `bytes` must hold lastCandidate + 35 bytes.
  static int64_t FindFirstStart(std::span<const uint8_t> bytes, size_t lastCandidate);

  /// True when the 29 bytes at `identifier` begin with one of the three identifiers.
  static bool IsIdentifier(const uint8_t* identifier);

 private:
  enum class TCarveEnd { Complete, Incomplete, Oversize };

  bool SearchStep();
  TCarveEnd Carve();
  TCarveEnd ScanEntropyCoded();
  bool Aborted() const { return AbortRequested.load(std::memory_order_relaxed); }
  void Append(const uint8_t* bytes, size_t count) { Picture.insert(Picture.end(), bytes, bytes + count); }

  TScanWindow& Window;
  const std::atomic<bool>& AbortRequested;
  std::function<void(std::span<const uint8_t>)> Keep;
  std::vector<uint8_t> Picture;
};

/// Bytes from a candidate start to its identifier: start marker, APPn marker, length.
inline constexpr int64_t IdentifierOffset = 6;
/// Bytes compared at the identifier offset: the longest identifier, XMP's.
inline constexpr int64_t IdentifierWindow = 29;

}  // namespace fennolux
