// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/SystemActions.h"
#include "engine/BlockReader.h"
#include "engine/DiscExtractorUnit.h"
#include "engine/OriginFilter.h"
#include "engine/RecoveryObserver.h"
#include "engine/Volume.h"

namespace fennolux {

/// How a run ended, for the front end's exit code and summary.
enum class TRunOutcome { Running, Completed, Aborted, Failed };

/// One recovery run: opens the source read-only, reads it front to back, carves every
/// picture, keeps those that pass the origin filter as numbered files in the output
/// folder, and reports through its observer. The window and the command line both drive
/// this one scan loop.
///
/// Thread contract: inputs are set before Start (or Execute); `AbortRequested` and
/// `ShutdownWhenDone` may be written from any thread during the run; results are read
/// after WaitFor (or Execute) has returned.
class TRecoveryThread {
 public:
  TRecoveryThread(IRecoveryObserver& observer, ISystemActions& system);
  ~TRecoveryThread();
  TRecoveryThread(const TRecoveryThread&) = delete;
  TRecoveryThread& operator=(const TRecoveryThread&) = delete;

  /// Runs Execute on a worker thread of its own.
  void Start();
  /// Waits until the worker started by Start has finished.
  void WaitFor();
  /// The whole run, on the calling thread. Never throws: every failure becomes the
  /// failed outcome with a reason.
  void Execute();

  // Inputs.
  std::string SourceDrive;               ///< path of the block device or image file
  std::filesystem::path OutputFolder;    ///< existing folder for the pictures
  uint8_t FilterMode = KeepEveryPicture; ///< TFilterFlags
  std::atomic<bool> AbortRequested{false};
  std::atomic<bool> ShutdownWhenDone{false};
  /// Largest read; tests make it small so block ends are cheap to reach.
  int64_t BlockSizeLimit = DefaultBlockSizeLimit;
  TVolumeOpener VolumeOpener = &OpenVolume;
  /// Replaces the EXIF probe that filter modes other than "keep every picture" use; not
  /// owned. Null: the run makes its own.
  IOriginFilter* OriginFilter = nullptr;
  /// Ask nothing of the desktop at the end (the command line opens the folder only on request).
  bool OpenFolderWhenDone = true;

  // State and results.
  uint32_t RestoredCount = 0;
  std::string StatusText;
  TOpenResult OpenResult = TOpenResult::Opened;
  uint64_t VolumeSize = 0;
  int64_t BlockSize = 0;
  long double PercentPerBlock = 0;
  long double Progress = 0;
  TRunOutcome Outcome = TRunOutcome::Running;
  std::string FailureReason;  ///< what went wrong, when Outcome is Failed
  std::vector<TUnreadableRange> UnreadableRanges;
  /// Bytes of the source read so far; readable from any thread while the run goes on.
  std::atomic<uint64_t> BytesScanned{0};
  /// File number the next kept picture tries first.
  uint64_t NextFileNumber = 1;

  /// The run's English status texts and notices.
  static constexpr const char* TextRecovering = "Recovering...";
  static constexpr const char* TextCompleted = "Recovery completed";
  static constexpr const char* TextAborted = "Operation aborted.";
  static constexpr const char* TextFailed = "Recovery failed";
  static constexpr const char* TextNoticeCaption = "Important notice.";
  static constexpr const char* TextCantRead = "Please check the disk. The drive cant be read!";
  static constexpr const char* TextNoDisk = "Please insert a disk. The drive is empty!";

 private:
  void Scan(TVolumeInfo& volume);
  void EndStep(bool openFailed, bool scanFailed);
  void KeepPicture(std::span<const uint8_t> picture);
  void SavePicture(std::span<const uint8_t> picture);

  void NotifyStarted();
  void NotifyProgress();
  void NotifyCount();
  void NotifyStatus();
  void NotifyCompleted();
  void NotifyAborted();
  void NotifyFailed();

  IRecoveryObserver& Observer;
  ISystemActions& System;
  IOriginFilter* Filter = nullptr;  // the probe in use during Scan
  std::thread Worker;
};

}  // namespace fennolux
