// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include <functional>
#include <mutex>
#include "engine/RecoveryObserver.h"
#include "engine/RecoveryThreadUnit.h"

namespace fennolux {

/// The command line's side of a run: progress goes to stderr as one live line on a
/// terminal, or as plain lines every ten percent when stderr is a file or a pipe.
/// A terminal has no thread of its own to hand calls to, so a notification runs right on
/// the worker, under the lock that the main thread's redraws take too: a run that saves
/// a hundred thousand small pictures pays no thread hand-over per picture.
/// Thread contract: Synchronize from the run's worker; Refresh and Finish from the main thread.
class TConsoleObserver final : public IRecoveryObserver {
 public:
  TConsoleObserver(FILE* progressStream, bool liveLine);

  void Synchronize(const std::function<void()>& call) override;
  void StartTimer() override;
  void UpdateRecoveryStatus(const std::string& statusText) override;
  void ProgressChanged(long double progress) override;
  void CountChanged(uint32_t restoredCount) override;
  // The reason of a failure is part of the summary printed after the run.
  void ShowNotice(const std::string& caption, const std::string& text) override;

  /// Redraws the live line from the run's byte counter; call now and then on the main thread.
  void Refresh(const TRecoveryThread& run);
  /// Ends the live line so the summary starts on a fresh line.
  void Finish();

  double ElapsedSeconds() const;

 private:
  void EndLiveLine();

  std::mutex Lock;
  FILE* Out;
  bool Live;
  bool LineOpen = false;
  long double Percent = 0;
  int LastPlainDecile = -1;
  uint32_t Count = 0;
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point LastRefresh{};
};

/// "1.5 GiB", "512 KiB", "17 bytes".
std::string FormatBytes(uint64_t bytes);
/// "1:02:03" or "2:03".
std::string FormatDuration(double seconds);

}  // namespace fennolux
