// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/NewFile.h"
#include "engine/BlockReader.h"
#include "engine/DiscExtractorUnit.h"
#include "engine/ExistingPictures.h"
#include "engine/OriginFilter.h"
#include "engine/OutputReach.h"
#include "engine/Recovery.h"
#include "engine/RecoveryObserver.h"
#include "engine/RunChecks.h"
#include "engine/RunReport.h"
#include "engine/Volume.h"
#include "metadata/ExifData.h"

namespace fennolux {

/// The run behind TRecovery (engine/Recovery.h, the face front ends use): checks its inputs, opens the source read-only, reads it front to back,
/// carves every picture, keeps those that pass the origin filter as numbered files in the
/// output folder, each dated as its EXIF says when it was taken (TSavedPicture::Date), and
/// reports through its observer. The window and the command line both
/// drive this one scan loop. The run only reports; what the desktop does at the end
/// (power off, open the folder) is the front end's decision (EndActionAfter).
///
/// Events go to the observer in the order IRecoveryObserver gives; the last, RunFinished,
/// carries the report.
///
/// Thread contract: inputs are set before Start (or Execute); `AbortRequested` may be set
/// from any thread during the run; Snapshot may be called from any thread at any time;
/// the other results are read once the run has finished (WaitFor, Execute, RunFinished).
class TRecoveryThread {
 public:
  /// `observer` must outlive the run and every call the run posts to it.
  explicit TRecoveryThread(IRecoveryObserver& observer);
  /// Asks a running worker to stop, releases it if it waits for a notice the front end has
  /// not shown yet, and waits for it. Never waits on the front end's thread.
  ~TRecoveryThread();
  TRecoveryThread(const TRecoveryThread&) = delete;
  TRecoveryThread& operator=(const TRecoveryThread&) = delete;

  /// Runs Execute on a worker thread of its own.
  void Start();
  /// Waits until the worker started by Start has finished.
  void WaitFor();
  /// Waits at most `timeout` for the run to finish; true once it has (its report is ready).
  bool WaitFor(std::chrono::milliseconds timeout);
  /// The whole run, on the calling thread. Never throws: every failure becomes the
  /// failed outcome with a reason.
  void Execute();

  /// How far the run is; any thread, any time (zeros before the run starts).
  TProgressSnapshot Snapshot() const;
  /// How the last run went; valid once it has finished.
  const TRunReport& Report() const { return LastReport; }

  // Inputs.
  std::string SourceDrive;               ///< path of the block device or image file
  std::filesystem::path OutputFolder;    ///< existing folder for the pictures
  uint8_t FilterMode = KeepEveryPicture; ///< TFilterFlags
  std::atomic<bool> AbortRequested{false};
  /// Largest read; tests make it small so block ends are cheap to reach.
  int64_t BlockSizeLimit = DefaultBlockSizeLimit;
  TVolumeOpener VolumeOpener = &OpenVolume;
  /// How the opener reaches the source; an opener with a descriptor of its own (udisks)
  /// may read a device the user could not open by path.
  TSourceAccess SourceAccess = TSourceAccess::OpenByPath;
  /// Whether the output folder lies on the source; empty: this system's OutputReachOf.
  TOutputReach OutputReach;
  /// Replaces the EXIF probe that filter modes other than "keep every picture" use; not
  /// owned. Null: the run judges the EXIF block it also reads each picture's date from.
  IOriginFilter* OriginFilter = nullptr;
  /// Puts each wording of FailureReason into the user's language before the parts are
  /// joined; called on the worker while the user may switch languages, so it must be
  /// thread-safe. Empty: English (the command line).
  TTranslate Translate;
  /// Pass over pictures that a `.jpg` in the output folder already held when the run
  /// started, byte for byte (a second run into the same folder).
  bool SkipPicturesAlreadyThere = true;
  /// Put the SHA-256 of every saved picture into the report (for a forensic report); it
  /// costs one hash pass over each picture, so it is off unless asked for.
  bool RecordDigests = false;
  /// Pictures written, still without names, before one sync of the output's file system
  /// lets them all be named (each holds an open descriptor meanwhile); tests make it small
  /// to act between two named pictures. Where the output cannot hold unnamed files (FAT),
  /// each picture is synced and named on its own.
  uint32_t PicturesPerBatch = 256;
  /// The longest the first picture of a batch waits for its name.
  std::chrono::milliseconds BatchWait{1000};
  /// Bytes saved into a batch after which a flush of the output starts in the background
  /// (one at a time), so that the batch's own sync has little left to wait for.
  uint64_t FlushAheadBytes = 4 * 1024 * 1024;

  // State and results, written by the worker.
  uint32_t RestoredCount = 0;
  uint32_t LeftOutCount = 0;
  uint32_t AlreadyThereCount = 0;
  TOpenResult OpenResult = TOpenResult::Opened;
  uint64_t VolumeSize = 0;
  int64_t BlockSize = 0;
  long double PercentPerBlock = 0;
  long double Progress = 0;
  TRunOutcome Outcome = TRunOutcome::Running;
  /// What went wrong and what to do, when Outcome is Failed; in the language Translate gives.
  std::string FailureReason;
  std::vector<TUnreadableRange> UnreadableRanges;
  /// File number the next named picture tries first.
  uint64_t NextFileNumber = 1;

  /// The run's English notices; each doubles as a translation key.
  static constexpr const char* TextNoticeCaption = TRecovery::TextNoticeCaption;
  static constexpr const char* TextCantRead = TRecovery::TextCantRead;
  static constexpr const char* TextNoDisk = TRecovery::TextNoDisk;

 private:
  /// What the worker shares with the front end's thread and with calls still queued there,
  /// which may outlive the run object.
  struct TShared {
    mutable std::mutex Lock;
    std::condition_variable Changed;
    long double Progress = 0;
    uint32_t Kept = 0;
    uint32_t LeftOut = 0;
    uint32_t AlreadyThere = 0;
    uint64_t VolumeSize = 0;
    uint64_t BytesScanned = 0;
    uint64_t BytesSearched = 0;
    const std::atomic<uint64_t>* WindowBytes = nullptr;     // the scan window's live counters
    const std::atomic<uint64_t>* WindowSearched = nullptr;
    std::chrono::steady_clock::time_point Started{};
    double FinalElapsed = 0;
    bool Running = false;
    bool Finished = false;
    bool UpdatePending = false;  // a progress call is queued and not yet run
    std::vector<TPictureSavedEvent> SavedNotTold;  // saved pictures the pending call tells
    bool Cancelled = false;      // the run object is being destroyed: nobody waits any more
    uint64_t NoticesPosted = 0;
    uint64_t NoticesDone = 0;
  };

  static TProgressSnapshot SnapshotOf(const TShared& shared);
  void Scan(TVolumeInfo& volume);
  void EndStep(bool openFailed, bool failed);
  void Finish();
  void KeepPicture(std::span<const uint8_t> picture, uint64_t sourceOffset, uint32_t writtenBytes,
                   const std::vector<TByteRun>& pieces);
  /// Saves into the batch (or, where the output cannot hold unnamed files, under the next
  /// free number at once), with the picture's date as the file's modification time.
  void SavePicture(std::span<const uint8_t> picture, uint64_t sourceOffset, uint32_t writtenBytes,
                   const std::vector<TByteRun>& pieces, std::optional<TExifDateTime> date);
  std::string NameForNextFile();
  void PictureNamed(std::string name, uint64_t sourceOffset, uint64_t size, std::string digest,
                    std::optional<TExifDateTime> date, uint32_t writtenBytes, std::vector<TByteRun> pieces);
  void FlushBatchWhenDue();
  void FlushBatch();

  void PostUpdate(std::optional<TPictureSavedEvent> saved = std::nullopt);
  void ShowNoticeAndWait(TRunNotice notice);

  IRecoveryObserver& Observer;
  TExifData Exif;                   // the EXIF block of the picture in hand
  TExistingPictures AlreadyThere;   // the output folder's pictures as the run found them
  std::vector<TSavedPicture> SavedPictures;
  /// A kept picture written but not yet named, waiting for the batch's sync.
  struct TUnnamedPicture {
    TUnnamedFile File;
    uint64_t SourceOffset;
    uint64_t Size;
    std::string Digest;
    std::optional<TExifDateTime> Date;
    uint32_t WrittenBytes;
    std::vector<TByteRun> Pieces;
  };
  std::vector<TUnnamedPicture> Batch;
  // Flushes of the output under way while a batch gathers, and the bytes saved since one began.
  std::optional<TFlushAhead> FlushAhead;
  uint64_t SavedSinceFlushAhead = 0;
  std::chrono::steady_clock::time_point BatchStarted{};
  bool NoUnnamedFiles = false;  // the output's file system refused an unnamed file this run
  TRunReport LastReport;
  std::shared_ptr<TShared> Shared = std::make_shared<TShared>();
  std::thread Worker;
};

}  // namespace fennolux
