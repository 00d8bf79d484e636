// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleObserver.h"

#include <algorithm>
#include <cmath>

#include "common/Format.h"
#include "common/Utf8Text.h"

namespace fennolux {

TConsoleObserver::TConsoleObserver(FILE* progressStream, bool liveLine) : Out(progressStream), Live(liveLine) {}

void TConsoleObserver::Post(std::function<void()> call) {
  std::lock_guard guard(Lock);
  call();
}

void TConsoleObserver::UpdateRecoveryStatus(TRunStatus status) {
  // The end of the run is reported by the summary; only the start is worth a line here.
  if (status == TRunStatus::Recovering) {
    std::fprintf(Out, "%s\n", RunStatusText(status));
    std::fflush(Out);
  }
}

void TConsoleObserver::ProgressChanged(long double progress) {
  if (!Live) {
    const int decile = static_cast<int>(std::floor(std::min<long double>(progress, 100) / 10));
    if (decile > LastPlainDecile && progress < 100) {
      LastPlainDecile = decile;
      std::fprintf(Out, "progress %3d%%, %u pictures\n", decile * 10, Count);
      std::fflush(Out);
    }
  }
}

void TConsoleObserver::CountChanged(uint32_t restoredCount) { Count = restoredCount; }

void TConsoleObserver::ShowNotice(const std::string& caption, const std::string& text) {
  EndLiveLine();
  std::fprintf(Out, "%s %s\n", PrintableText(caption).c_str(), PrintableText(text).c_str());
}

void TConsoleObserver::Refresh(const TProgressSnapshot& snapshot) {
  if (!Live) return;
  std::lock_guard guard(Lock);
  const auto now = std::chrono::steady_clock::now();
  if (now - LastRefresh < std::chrono::milliseconds(200)) return;
  LastRefresh = now;
  const double shown = std::min<double>(static_cast<double>(snapshot.Progress), 100.0);
  const std::optional<double> left = snapshot.SecondsLeft();
  std::fprintf(Out, "\r\033[K%5.1f%%  %7.1f MB/s  %s left  %u pictures found", shown, snapshot.BytesPerSecond() / 1e6,
               left ? FormatDuration(*left).c_str() : "--:--", snapshot.PicturesKept);
  std::fflush(Out);
  LineOpen = true;
}

void TConsoleObserver::Finish() {
  std::lock_guard guard(Lock);
  EndLiveLine();
}

void TConsoleObserver::EndLiveLine() {
  if (LineOpen) {
    std::fprintf(Out, "\n");
    LineOpen = false;
  }
}

}  // namespace fennolux
