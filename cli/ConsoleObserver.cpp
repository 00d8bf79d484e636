// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConsoleObserver.h"

#include <cmath>

namespace fennolux {

TConsoleObserver::TConsoleObserver(FILE* progressStream, bool liveLine) : Out(progressStream), Live(liveLine) {}

void TConsoleObserver::Synchronize(const std::function<void()>& call) {
  std::lock_guard guard(Lock);
  call();
}

void TConsoleObserver::StartTimer() { Started = std::chrono::steady_clock::now(); }

double TConsoleObserver::ElapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
}

void TConsoleObserver::UpdateRecoveryStatus(const std::string& statusText) {
  // The end of the run is reported by the summary; only the start is worth a line here.
  if (statusText == TRecoveryThread::TextRecovering) {
    std::fprintf(Out, "%s\n", statusText.c_str());
    std::fflush(Out);
  }
}

void TConsoleObserver::ProgressChanged(long double progress) {
  Percent = progress;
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
  std::fprintf(Out, "%s %s\n", caption.c_str(), text.c_str());
}

void TConsoleObserver::Refresh(const TRecoveryThread& run) {
  if (!Live) return;
  std::lock_guard guard(Lock);
  const auto now = std::chrono::steady_clock::now();
  if (now - LastRefresh < std::chrono::milliseconds(200)) return;
  LastRefresh = now;
  const double elapsed = ElapsedSeconds();
  const uint64_t scanned = run.BytesScanned.load(std::memory_order_relaxed);
  const double rate = elapsed > 0 ? static_cast<double>(scanned) / elapsed : 0;
  const double shown = std::min<double>(static_cast<double>(Percent), 100.0);
  // Time left from the share done so far: the progress figure is what the run reports.
  std::string left = "--:--";
  if (shown > 0 && shown < 100) left = FormatDuration(elapsed * (100 - shown) / shown);
  std::fprintf(Out, "\r\033[K%5.1f%%  %7.1f MB/s  %s left  %u pictures found", shown, rate / 1e6,
               left.c_str(), Count);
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

std::string FormatBytes(uint64_t bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatDuration(double seconds) {
  const long total = std::lround(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

}  // namespace fennolux
