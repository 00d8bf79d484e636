// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RunReport.h"

#include <cerrno>
#include <new>

#include "common/ErrorNumbers.h"
#include "common/Format.h"
#include "common/OsError.h"

namespace fennolux {

const char* RunStatusText(TRunStatus status) {
  switch (status) {
    case TRunStatus::Recovering: return "Recovering...";
    case TRunStatus::Completed: return "Recovery completed";
    case TRunStatus::Aborted: return "Operation aborted.";
    case TRunStatus::Failed: return "Recovery failed";
  }
  // Reached only by a value the switch does not name; the empty string is then both the text and
  // the key.
  return "";
}

// Counts every range whatever its kind: a 4096-byte Failed range and an 8192-byte NotTried one
// give 12288 here and 8192 from UntriedBytes.
uint64_t TRunReport::UnreadableBytes() const {
  uint64_t total = 0;
  for (const TUnreadableRange& range : UnreadableRanges) total += range.Length;
  return total;
}

uint64_t TRunReport::UntriedBytes() const {
  uint64_t total = 0;
  for (const TUnreadableRange& range : UnreadableRanges) {
    if (range.Kind == TUnreadableKind::NotTried) total += range.Length;
  }
  return total;
}

double TRunReport::BytesPerSecond() const {
  // A zero or negative elapsed time gives 0 instead of dividing by it; 1,000,000,000 bytes in 10 s
  // gives 100,000,000.
  return ElapsedSeconds > 0 ? static_cast<double>(BytesScanned) / ElapsedSeconds : 0;
}

double TProgressSnapshot::BytesPerSecond() const {
  return ElapsedSeconds > 0 ? static_cast<double>(BytesScanned) / ElapsedSeconds : 0;
}

std::optional<double> TProgressSnapshot::SecondsLeft() const {
  const double rate = BytesPerSecond();
  // There is no estimate while the size is unknown (0) or nothing has been read. Once BytesScanned
  // reaches the size the answer is 0, which also keeps the unsigned subtraction below from
  // wrapping. Example: 250 of 1000 MB in 10 s is 25 MB/s, so 750 / 25 gives 30 s left.
  if (VolumeSize == 0 || rate <= 0) return std::nullopt;
  if (BytesScanned >= VolumeSize) return 0.0;
  return static_cast<double>(VolumeSize - BytesScanned) / rate;
}

TEndAction EndActionAfter(const TRunReport& report, bool powerOffWanted, bool openFolderWanted) {
  // Power off wins over opening the folder, but only after a completed run. A failed run asked for
  // both can still open the folder, and an aborted or running one gets None.
  if (report.Outcome == TRunOutcome::Completed && powerOffWanted) return TEndAction::PowerOff;
  // An empty folder is nothing to show; one that holds this run's pictures, or the copies
  // an earlier run saved of them, is.
  const bool worthShowing = (report.Outcome == TRunOutcome::Completed || report.Outcome == TRunOutcome::Failed) &&
                            (report.PicturesKept > 0 || report.PicturesAlreadyThere > 0);
  return openFolderWanted && worthShowing ? TEndAction::OpenFolder : TEndAction::None;
}

std::string RunFailureText(TFailureSide side, const std::system_error& error, const TTranslate& translate) {
  using W = TRunFailureWordings;
  // Only errors of the generic or system category give an errno. Any other category becomes 0 and
  // falls to the default wording of its side (ReadFailed or OutputWriteFailed).
  const int code = error.code().category() == std::generic_category() ||
                           error.code().category() == std::system_category()
                       ? error.code().value()
                       : 0;
  const char* wording = nullptr;
  if (side == TFailureSide::Source) {
    switch (code) {
      case ENODEV: case ENXIO: case ENOMEDIUM: wording = W::DriveRemoved; break;
      case EIO: wording = W::DriveUnreadable; break;
      default: wording = W::ReadFailed; break;
    }
  } else {
    switch (code) {
      case ENOSPC: case EDQUOT: wording = W::OutputFull; break;
      case EACCES: wording = W::OutputDenied; break;
      // Not the folder's permissions but a file system refusing one step (a link, a write)
      // in words of its own; a full FUSE drive that says EPERM comes here as ENOSPC, since
      // WriteNewFile looks at its free blocks.
      case EPERM: wording = W::OutputWriteFailed; break;
      case EROFS: wording = W::OutputReadOnly; break;
      case ENOENT: case ENOTDIR: wording = W::OutputGone; break;
      case ENODEV: case ENXIO: case ENOMEDIUM: wording = W::OutputRemoved; break;
      default: wording = W::OutputWriteFailed; break;
    }
  }
  return FillIn(translate, wording, OsErrorWhat(error));
}

std::string RunFailureText(const std::exception& error, const TTranslate& translate) {
  // std::bad_alloc and types derived from it get the memory wording; every other exception gets
  // Unexpected, both with what() in place of %1.
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return FillIn(translate, TRunFailureWordings::OutOfMemory, error.what());
  }
  return FillIn(translate, TRunFailureWordings::Unexpected, error.what());
}

}  // namespace fennolux
