// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "common/Format.h"
#include "engine/OriginFilter.h"
#include "engine/OutputReach.h"
#include "engine/PictureLimits.h"
#include "engine/RecoveryObserver.h"
#include "engine/RunChecks.h"
#include "engine/RunReport.h"
#include "engine/Volume.h"

namespace fennolux {

class TRecoveryThread;

/// Everything a run is told before it starts. The front ends fill it in (app/RunSetup.h
/// does it once for both); tests set the seams.
struct TRecoverySettings {
  std::string Source;                    ///< path of the block device or image file
  std::filesystem::path OutputFolder;    ///< existing folder for the pictures
  uint8_t FilterMode = KeepEveryPicture; ///< TFilterFlags
  /// Largest read; tests make it small so block ends are cheap to reach.
  int64_t BlockSizeLimit = DefaultBlockSizeLimit;
  /// How the source is opened; empty: OpenVolume, by path.
  TVolumeOpener VolumeOpener;
  /// How the opener reaches the source; an opener with a descriptor of its own (udisks)
  /// may read a device the user could not open by path.
  TSourceAccess SourceAccess = TSourceAccess::OpenByPath;
  /// Whether saving into the output folder writes onto the source; empty: this system's
  /// OutputReachOf.
  TOutputReach OutputReach;
  /// Replaces the EXIF probe that filter modes other than "keep every picture" use; not
  /// owned, must outlive the run. Null: the run judges the EXIF block it also reads each
  /// picture's date from.
  IOriginFilter* OriginFilter = nullptr;
  /// Puts each wording of the failure reason into the user's language; called on the
  /// worker while the user may switch languages, so it must be thread-safe. Empty: English.
  TTranslate Translate;
  /// Pass over pictures that a `.jpg` in the output folder already held when the run
  /// started, byte for byte (a second run into the same folder).
  bool SkipPicturesAlreadyThere = true;
  /// Put the SHA-256 of every saved picture into the report (for a forensic report such as
  /// the DFXML one); it costs one hash pass over each picture.
  bool RecordDigests = false;
  /// Pictures written, still without names, before one sync of the output's file system
  /// lets them all be named; tests make it small.
  uint32_t PicturesPerBatch = 256;
  /// The longest the first picture of a batch waits for its name.
  std::chrono::milliseconds BatchWait{1000};
};

/// One recovery run, the engine's face to the front ends: checks its inputs, opens the
/// source read-only, reads it front to back, carves every picture, keeps those that pass
/// the filter as numbered files in the output folder, and tells its observer as it goes
/// (IRecoveryObserver: RunStarted, PictureSaved, ProgressChanged, ShowNotice, RunFinished
/// with the report). What the desktop does at the end is the front end's decision
/// (EndActionAfter).
///
/// Thread contract: Start, WaitFor and the destructor from the thread that owns the run;
/// Abort, AbortFlag and Snapshot from any thread at any time; Report once the run has
/// finished (WaitFor, RunFinished).
class TRecovery {
 public:
  /// `observer` must outlive the run and every call the run posts to it.
  explicit TRecovery(IRecoveryObserver& observer);
  /// Asks a running worker to stop, releases it if it waits for a notice the front end has
  /// not shown yet, and waits for it. Never waits on the front end's thread.
  ~TRecovery();
  TRecovery(const TRecovery&) = delete;
  TRecovery& operator=(const TRecovery&) = delete;

  /// Starts the run on a worker thread of its own. Once per object; throws
  /// std::logic_error when it has been started before.
  void Start(TRecoverySettings settings);
  /// Asks the run to stop; it winds down and ends with the Aborted outcome (or Failed,
  /// when the source never opened). Any thread.
  void Abort();
  /// True once Abort was called or the run gave up on its source.
  bool AbortRequested() const;
  /// The flag Abort sets, for an opener that waits (a password dialog) and must stop
  /// waiting when the run is stopped. Lives as long as this object.
  const std::atomic<bool>& AbortFlag() const;
  /// Waits until the worker has finished.
  void WaitFor();
  /// Waits at most `timeout` for the run to finish; true once it has (its report is ready).
  bool WaitFor(std::chrono::milliseconds timeout);

  /// How far the run is; any thread, any time (zeros before the run starts).
  TProgressSnapshot Snapshot() const;
  /// How the run went; valid once it has finished.
  const TRunReport& Report() const;

  /// The run's English notices; each doubles as a translation key.
  static constexpr const char* TextNoticeCaption = "Important notice.";
  static constexpr const char* TextCantRead = "Please check the disk. The drive can't be read!";
  static constexpr const char* TextNoDisk = "Please insert a disk. The drive is empty!";

 private:
  std::unique_ptr<TRecoveryThread> Run;
  bool Started = false;
};

}  // namespace fennolux
