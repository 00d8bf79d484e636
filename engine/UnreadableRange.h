// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace fennolux {

/// Why a stretch of the volume reads as zeros.
enum class TUnreadableKind : uint8_t {
  /// Every sector in it was read on its own and failed.
  Failed,
  /// Never read: it lies inside a failing area, between probes the rescue made to spare the
  /// drive (ddrescue's "non-scraped"). It may hold readable data a slower pass would get.
  NotTried,
};

/// A stretch of the volume that could not be read, or was not tried; the scan saw zeros there.
struct TUnreadableRange {
  uint64_t Offset = 0;
  uint64_t Length = 0;
  int OsError = 0;  ///< errno of the last failed read inside the range; 0 when NotTried
  TUnreadableKind Kind = TUnreadableKind::Failed;
};

}  // namespace fennolux
