// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/RunReport.h"

namespace fennolux {

/// One picture the run has just saved.
struct TPictureSavedEvent {
  std::filesystem::path Path;  ///< the new file, inside the output folder
  uint64_t SourceOffset = 0;   ///< byte offset of its first byte on the source
  uint64_t Length = 0;         ///< bytes
  uint32_t Number = 0;         ///< pictures saved by this run so far, this one included
  std::optional<TExifDateTime> Date;  ///< when it was taken, as TSavedPicture::Date
};

/// Something the user must read and acknowledge before the run goes on.
struct TRunNotice {
  std::string Caption;  ///< English wording; doubles as the translation key
  std::string Text;     ///< English wording; doubles as the translation key
  /// The whole story in the run's language: Text with the system's words and the advice
  /// (a drive udisks2 would not open either says how to get access). May be empty.
  std::string Detail;
};

/// A front end's side of a recovery run: the window, or the command line. The run tells
/// what happens to it as events; each front end maps them onto its own controls.
///
/// Events come in this order: RunStarted; then PictureSaved for each picture and
/// ProgressChanged now and then, interleaved; a Notice where the source could not be
/// opened; and last RunFinished, whose report says how the run ended (completed,
/// stopped or failed, with the reason) and what it found.
///
/// Thread contract: `Post` is called from the run's worker thread. Every other method is
/// called only from inside a posted call, on the front end's main thread. The run never
/// waits for a posted call, except for a notice, and a run being destroyed stops waiting
/// even for that. The observer must outlive every call posted to it.
class IRecoveryObserver {
 public:
  virtual ~IRecoveryObserver() = default;

  /// Queues `call` to run on the front end's main thread and returns at once. Calls run in
  /// the order they were posted. A front end without a thread of its own (the command line)
  /// may run the call right away, on the worker, under a lock of its own.
  virtual void Post(std::function<void()> call) = 0;

  /// The run has begun: nothing searched, nothing saved yet.
  virtual void RunStarted() {}
  /// A picture is saved. Every saved picture is told, in the order of saving; a front end
  /// that falls behind gets them several to a posted call.
  virtual void PictureSaved(const TPictureSavedEvent& /*picture*/) {}
  /// How far the run is. Coalesced: a slow front end gets the latest figures, not every step.
  virtual void ProgressChanged(const TProgressSnapshot& progress) = 0;
  /// An important notice the user must acknowledge; returns once read. The worker waits.
  virtual void ShowNotice(const TRunNotice& notice) = 0;
  /// The last event of every run. Power-off and opening the folder are decided here
  /// (EndActionAfter), never by the engine.
  virtual void RunFinished(const TRunReport& /*report*/) {}
};

}  // namespace fennolux
