// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/Format.h"
#include "engine/OriginFilter.h"
#include "engine/Recovery.h"
#include "engine/RunChecks.h"
#include "engine/RunReport.h"
#include "engine/Volume.h"

namespace fennolux {

class ISystemActions;

/// A run as a front end asks for it: the user's choices, and the seams tests fill in.
struct TRunRequest {
  std::string Source;                    ///< a block device or an image file
  std::filesystem::path OutputFolder;
  uint8_t FilterMode = KeepEveryPicture; ///< TFilterFlags
  int64_t BlockSizeLimit = DefaultBlockSizeLimit;
  /// Record each picture's SHA-256, for a report written afterwards (WriteRunReport).
  bool RecordDigests = false;
  /// The run's failure reason in the user's language; empty: English.
  TTranslate Translate;
  /// How the run opens its source. Empty: the real thing for both front ends, by path and,
  /// where the user may not open a drive, through udisks2 (MakeDeviceOpener), which lets
  /// polkit ask for the password. Tests give their own, with the SourceAccess it needs.
  TVolumeOpener VolumeOpener;
  TSourceAccess SourceAccess = TSourceAccess::OpenByPath;  ///< with VolumeOpener only
};

/// How the run will reach the request's source: the given opener's access, or the device
/// opener's for the source (DeviceOpenerAccessFor). Any thread.
TSourceAccess SourceAccessOf(const TRunRequest& request);

/// The check both front ends make before a run, with the access the run will have.
TInputCheck CheckRequest(const TRunRequest& request);

/// The run's settings for `request`, with the opener the run will use: the device opener
/// stops waiting for a password once `run` is stopped. Before `run` starts; any thread.
TRecoverySettings RunSettingsFor(const TRunRequest& request, const TRecovery& run);

/// What came of the action at the end of a run.
enum class TEndActionResult {
  NothingToDo,      ///< EndActionAfter allowed none
  Done,             ///< powered off, or the folder shown
  PowerOffRefused,  ///< the system would not power off
  FolderNotOpened,  ///< no file manager could show the folder
};

/// Does what EndActionAfter allows after `report` through `system`: powers off, or opens
/// `folder`. Front ends tell the user of a failure in their own way. The caller's thread.
TEndActionResult PerformEndAction(const TRunReport& report, bool powerOffWanted, bool openFolderWanted,
                                  const std::filesystem::path& folder, ISystemActions& system);

/// Writes the DFXML report of a finished run into the output folder (WriteDfxmlReport:
/// report.xml, or the next free report-N.xml); `commandLine` is left out when empty,
/// `started` is the run's start. Returns the path written; throws std::system_error when
/// it cannot be written.
std::filesystem::path WriteRunReport(const TRunRequest& request, const TRunReport& report,
                                     const std::string& commandLine,
                                     std::chrono::system_clock::time_point started);

}  // namespace fennolux
