// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleObserver.h"

#include <algorithm>
#include <cmath>

#include "common/Format.h"
#include "common/Utf8Text.h"

namespace fennolux {

TConsoleObserver::TConsoleObserver(FILE* progressStream, bool liveLine) : Out(progressStream), Live(liveLine) {}

// The call runs at once on the calling thread under Lock; RunStarted, ProgressChanged, ShowNotice
// and the other events take no lock of their own, while Refresh and Finish do, so writes to Out
// from the two threads never interleave.
void TConsoleObserver::Post(std::function<void()> call) {
  std::lock_guard guard(Lock);
  call();
}

namespace {

// Percent of the source the search has passed; 0 until the source is open.
double SearchedPercent(const TProgressSnapshot& progress) {
  // No size yet means no division; the cap keeps a search count past the size from showing more
  // than 100.
  if (progress.VolumeSize == 0) return 0;
  return std::min(100.0, static_cast<double>(progress.BytesSearched) * 100.0 / static_cast<double>(progress.VolumeSize));
}

}  // namespace

void TConsoleObserver::RunStarted() {
  std::fprintf(Out, "%s\n", RunStatusText(TRunStatus::Recovering));
  std::fflush(Out);
}

void TConsoleObserver::PictureSaved(const TPictureSavedEvent& picture) { Count = picture.Number; }

void TConsoleObserver::ProgressChanged(const TProgressSnapshot& progress) {
  if (Live) return;
  const double percent = SearchedPercent(progress);
  // E.g. 37.5 % gives decile 3 and the line "progress  30%"; LastPlainDecile starting at -1 lets
  // the first 0 % call print, and 100 % gives decile 10, which is skipped here.
  const int decile = static_cast<int>(std::floor(percent / 10));
  // 100 % is said once, by RunFinished, and only for a run that completed.
  if (decile > LastPlainDecile && decile < 10) {
    LastPlainDecile = decile;
    std::fprintf(Out, "progress %3d%%, %u pictures\n", decile * 10, Count);
    std::fflush(Out);
  }
}

void TConsoleObserver::ShowNotice(const TRunNotice& notice) {
  EndLiveLine();
  std::fprintf(Out, "%s %s\n", PrintableText(notice.Caption).c_str(), PrintableText(notice.Text).c_str());
}

void TConsoleObserver::RunFinished(const TRunReport& report) {
  Count = report.PicturesKept;
  // The kept count is stored either way; a live line or a run that did not complete prints no 100
  // % line.
  if (Live || report.Outcome != TRunOutcome::Completed) return;
  std::fprintf(Out, "progress 100%%, %u pictures\n", Count);
  std::fflush(Out);
}

void TConsoleObserver::Refresh(const TProgressSnapshot& snapshot) {
  if (!Live) return;
  std::lock_guard guard(Lock);
  const auto now = std::chrono::steady_clock::now();
  // At most one redraw per 200 ms; LastRefresh starts at the clock's epoch, so the first call
  // always draws.
  if (now - LastRefresh < std::chrono::milliseconds(200)) return;
  LastRefresh = now;
  const double shown = SearchedPercent(snapshot);
  const std::optional<double> left = snapshot.SecondsLeft();
  // "\r\033[K" goes back to the start of the line and clears it before the new text is written
  // over the old.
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
