// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/RunReport.h"

namespace fennolux {

/// A front end's side of a recovery run: the window, or the command line.
/// Thread contract: `Post` is called from the run's worker thread. Every other method is
/// called only from inside a posted call, on the front end's main thread. The run never
/// waits for a posted call, except for a notice (ShowNotice), and a run being destroyed
/// stops waiting even for that. The observer must outlive every call posted to it.
class IRecoveryObserver {
 public:
  virtual ~IRecoveryObserver() = default;

  /// Queues `call` to run on the front end's main thread and returns at once. Calls run in
  /// the order they were posted. A front end without a thread of its own (the command line)
  /// may run the call right away, on the worker, under a lock of its own.
  virtual void Post(std::function<void()> call) = 0;

  virtual void SetRecoveryRunning(bool /*running*/) {}
  virtual void StartTimer() {}
  virtual void StopTimer() {}
  /// A new status; RunStatusText(status) is its English wording, for translation.
  virtual void UpdateRecoveryStatus(TRunStatus status) = 0;
  /// Progress in percent by whole blocks read; may pass 100 or stop short of it before the end.
  /// Coalesced: a slow front end gets the latest figure, not every step.
  virtual void ProgressChanged(long double progress) = 0;
  /// Pictures kept so far in this run; coalesced like the progress.
  virtual void CountChanged(uint32_t restoredCount) = 0;
  /// The start control goes back to starting runs.
  virtual void RestoreRecoverButton() {}
  /// Why the run failed and what to do about it, in the language the run's Translate gives.
  virtual void ShowFailureReason(const std::string& /*reason*/) {}
  /// An important notice (caption, text) the user must acknowledge; returns once read.
  /// The run's worker waits for it.
  virtual void ShowNotice(const std::string& caption, const std::string& text) = 0;
  /// The last call of every run, after its final notifications: how it went. Power-off and
  /// opening the folder are decided here (EndActionAfter), never by the engine.
  virtual void RunFinished(const TRunReport& /*report*/) {}
};

}  // namespace fennolux
