// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/UnreadableRange.h"
#include "engine/RunReport.h"

namespace fennolux {

/// What the report tells about one run.
struct TDfxmlRun {
  std::string SourceName;  ///< the source as the user named it: "/dev/sdb", "card.img"
  uint64_t SourceSize = 0;  ///< exact bytes, not rounded to sectors
  std::string CommandLine;  ///< left out when empty
  std::chrono::system_clock::time_point StartTime;
  std::vector<TSavedPicture> Pictures;
  std::vector<TUnreadableRange> UnreadableRanges;
  /// How the run ended: a stopped or failed run's report lists only what it got to.
  TRunOutcome Outcome = TRunOutcome::Running;
  std::string FailureReason;  ///< when Outcome is Failed
  uint64_t BytesSearched = 0;  ///< TRunReport::BytesSearched
};

/// The run as a DFXML document, the carving report PhotoRec and fiwalk write and forensic
/// tools read: the source, the program and the machine it ran on, one fileobject per
/// saved picture (name, size, when it was taken as its EXIF says, its one byte run on the
/// source, SHA-256; a picture whose start marker was written over other bytes has its run
/// begin after those two bytes and a fennolux:written_run for them), and in the
/// fennolux namespace how the run ended (outcome: completed, stopped or failed, with the
/// reason), how far its search got (bytes_searched) and the ranges of the source that
/// read as zeros, each marked as failed or not tried.
///
/// Every text is escaped for XML. Names may hold any bytes: well-formed UTF-8 stays, a
/// byte outside it becomes the Latin-1 character of its number (as `exif --json` does),
/// and the control characters XML 1.0 cannot carry in any form become U+FFFD.
std::string DfxmlReportText(const TDfxmlRun& run);

/// Writes DfxmlReportText(run) to report.xml in `folder`, or, as no file is ever
/// replaced, to report-2.xml, report-3.xml, ... when the name is taken. Returns the path
/// written. Throws std::system_error when the file cannot be written.
std::filesystem::path WriteDfxmlReport(const std::filesystem::path& folder, const TDfxmlRun& run);

}  // namespace fennolux
