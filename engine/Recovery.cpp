// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Recovery.h"

#include <stdexcept>
#include <utility>

#include "engine/RecoveryThreadUnit.h"

namespace fennolux {

// The worker object exists from construction, so Abort, AbortFlag and Snapshot have something to
// reach even before Start.
TRecovery::TRecovery(IRecoveryObserver& observer) : Run(std::make_unique<TRecoveryThread>(observer)) {}

TRecovery::~TRecovery() = default;

void TRecovery::Start(TRecoverySettings settings) {
  // Started is set before any settings move in, so a second Start throws here and never overwrites
  // fields the worker thread is already reading.
  if (Started) throw std::logic_error("recovery run already started");
  Started = true;
  TRecoveryThread& run = *Run;
  run.SourceDrive = std::move(settings.Source);
  run.OutputFolder = std::move(settings.OutputFolder);
  run.FilterMode = settings.FilterMode;
  run.BlockSizeLimit = settings.BlockSizeLimit;
  // An empty opener keeps the worker's own default.
  if (settings.VolumeOpener) run.VolumeOpener = std::move(settings.VolumeOpener);
  run.SourceAccess = settings.SourceAccess;
  run.OutputReach = std::move(settings.OutputReach);
  run.OriginFilter = settings.OriginFilter;
  run.Translate = std::move(settings.Translate);
  run.SkipPicturesAlreadyThere = settings.SkipPicturesAlreadyThere;
  run.RecordDigests = settings.RecordDigests;
  run.PicturesPerBatch = settings.PicturesPerBatch;
  run.BatchWait = settings.BatchWait;
  // Every field above must be set before this call, since the new worker thread reads them once it
  // runs.
  run.Start();
}

// Only sets the atomic flag; the worker, its reader and carver watch it and wind down themselves.
void TRecovery::Abort() { Run->AbortRequested = true; }

bool TRecovery::AbortRequested() const { return Run->AbortRequested; }

const std::atomic<bool>& TRecovery::AbortFlag() const { return Run->AbortRequested; }

void TRecovery::WaitFor() { Run->WaitFor(); }

bool TRecovery::WaitFor(std::chrono::milliseconds timeout) { return Run->WaitFor(timeout); }

TProgressSnapshot TRecovery::Snapshot() const { return Run->Snapshot(); }

const TRunReport& TRecovery::Report() const { return Run->Report(); }

}  // namespace fennolux
