// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/RunSetup.h"

#include "app/DeviceOpener.h"
#include "engine/DfxmlReport.h"
#include "platform/SystemActionsUnit.h"

namespace fennolux {

// A request that brings its own opener keeps the SourceAccess it gave; without one, the device
// opener's rule decides, so a block device's readability is left to the opener and anything else
// must be readable by path.
TSourceAccess SourceAccessOf(const TRunRequest& request) {
  return request.VolumeOpener ? request.SourceAccess : DeviceOpenerAccessFor(request.Source);
}

// Checking with the same access the run will have means a block device the user can reach only
// through udisks is not refused here before the opener gets its chance.
TInputCheck CheckRequest(const TRunRequest& request) {
  return CheckRunInputs(request.Source, request.OutputFolder, SourceAccessOf(request));
}

TRecoverySettings RunSettingsFor(const TRunRequest& request, const TRecovery& run) {
  TRecoverySettings settings;
  settings.Source = request.Source;
  settings.OutputFolder = request.OutputFolder;
  settings.FilterMode = request.FilterMode;
  settings.BlockSizeLimit = request.BlockSizeLimit;
  settings.RecordDigests = request.RecordDigests;
  settings.Translate = request.Translate;
  // Taken from SourceAccessOf as CheckRequest does, so the check before the run and the run's own
  // check agree.
  settings.SourceAccess = SourceAccessOf(request);
  if (request.VolumeOpener) {
    settings.VolumeOpener = request.VolumeOpener;
  } else {
    // The run's own cancel flag, so a cancel stops a wait for the password.
    TDeviceAccess access;
    // The opener keeps only this pointer, so `run` must outlive every call of the opener.
    access.AbortRequested = &run.AbortFlag();
    settings.VolumeOpener = MakeDeviceOpener(std::move(access));
  }
  return settings;
}

TEndActionResult PerformEndAction(const TRunReport& report, bool powerOffWanted, bool openFolderWanted,
                                  const std::filesystem::path& folder, ISystemActions& system) {
  // Every case but PowerOff and OpenFolder, None included, falls through to NothingToDo below.
  switch (EndActionAfter(report, powerOffWanted, openFolderWanted)) {
    case TEndAction::PowerOff: return system.PowerOff() ? TEndActionResult::Done : TEndActionResult::PowerOffRefused;
    case TEndAction::OpenFolder:
      return system.OpenFolder(folder) ? TEndActionResult::Done : TEndActionResult::FolderNotOpened;
    case TEndAction::None: break;
  }
  return TEndActionResult::NothingToDo;
}

std::filesystem::path WriteRunReport(const TRunRequest& request, const TRunReport& report,
                                     const std::string& commandLine,
                                     std::chrono::system_clock::time_point started) {
  TDfxmlRun dfxml;
  // The source as the request named it, not a resolved path.
  dfxml.SourceName = request.Source;
  dfxml.SourceSize = report.VolumeSize;
  dfxml.CommandLine = commandLine;
  dfxml.StartTime = started;
  dfxml.Pictures = report.SavedPictures;
  dfxml.UnreadableRanges = report.UnreadableRanges;
  dfxml.Outcome = report.Outcome;
  dfxml.FailureReason = report.FailureReason;
  dfxml.BytesSearched = report.BytesSearched;
  return WriteDfxmlReport(request.OutputFolder, dfxml);
}

}  // namespace fennolux
