// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "engine/RecoveryObserver.h"
#include "engine/RunReport.h"

namespace fennolux {

/// The command line's side of a run: progress goes to stderr as one live line on a
/// terminal, or as plain lines every ten percent when stderr is a file or a pipe. Both
/// go by the bytes the search has passed, never by blocks merely begun.
/// A terminal has no thread of its own to hand calls to, so a posted call runs right on
/// the worker, under the lock that the main thread's redraws take too: a run that saves
/// a hundred thousand small pictures pays no thread hand-over per picture.
/// Thread contract: Post from the run's worker; Refresh and Finish from the main thread.
class TConsoleObserver final : public IRecoveryObserver {
 public:
  TConsoleObserver(FILE* progressStream, bool liveLine);

  void Post(std::function<void()> call) override;
  void RunStarted() override;
  void PictureSaved(const TPictureSavedEvent& picture) override;
  void ProgressChanged(const TProgressSnapshot& progress) override;
  // The reason of a failure is part of the summary printed after the run.
  void ShowNotice(const TRunNotice& notice) override;
  /// A completed run's plain progress ends with its 100 % line and the final count.
  void RunFinished(const TRunReport& report) override;

  /// Redraws the live line from a snapshot of the run; call now and then on the main thread.
  void Refresh(const TProgressSnapshot& snapshot);
  /// Ends the live line so the summary starts on a fresh line.
  void Finish();

 private:
  void EndLiveLine();

  std::mutex Lock;
  FILE* Out;
  bool Live;
  bool LineOpen = false;
  int LastPlainDecile = -1;
  uint32_t Count = 0;
  std::chrono::steady_clock::time_point LastRefresh{};
};

}  // namespace fennolux
