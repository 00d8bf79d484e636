// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fennolux {

/// A front end's side of a recovery run: the window, or the command line.
/// Status texts arrive as English wordings; the front end translates them.
/// Thread contract: `Synchronize` is called from the run's worker thread; every other
/// method is called only from inside a Synchronize call, on the front end's main thread,
/// while the worker waits.
class IRecoveryObserver {
 public:
  virtual ~IRecoveryObserver() = default;

  /// Runs `call` on the front end's main thread and returns once it has run.
  virtual void Synchronize(const std::function<void()>& call) = 0;

  virtual void SetRecoveryRunning(bool /*running*/) {}
  virtual void StartTimer() {}
  virtual void StopTimer() {}
  /// Shows a status text (English wording) where the user looks for it.
  virtual void UpdateRecoveryStatus(const std::string& statusText) = 0;
  /// Progress in percent; may pass 100 or stop short of it before the end.
  virtual void ProgressChanged(long double progress) = 0;
  /// Pictures kept so far in this run.
  virtual void CountChanged(uint32_t restoredCount) = 0;
  /// The start control goes back to starting runs.
  virtual void RestoreRecoverButton() {}
  /// Why the run failed, in the OS's or the run's own words.
  virtual void ShowFailureReason(const std::string& /*reason*/) {}
  /// An important notice (caption, text) the user must acknowledge; returns once read.
  virtual void ShowNotice(const std::string& caption, const std::string& text) = 0;
};

}  // namespace fennolux
