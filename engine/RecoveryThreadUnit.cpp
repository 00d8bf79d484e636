// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RecoveryThreadUnit.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/NewFile.h"
#include "common/OsError.h"
#include "common/Sha256.h"
#include "engine/JpegCarverUnit.h"
#include "engine/ScanWindowUnit.h"
#include "metadata/ExifOrigin.h"

namespace fennolux {
namespace {

// An OS error from saving a picture, told apart from the source's read errors so the
// failure text can say which drive needs attention.
class EOutputError final : public std::system_error {
 public:
  explicit EOutputError(const std::system_error& error) : std::system_error(error) {}
};

}  // namespace

TRecoveryThread::TRecoveryThread(IRecoveryObserver& observer) : Observer(observer) {}

TRecoveryThread::~TRecoveryThread() {
  {
    std::lock_guard guard(Shared->Lock);
    Shared->Cancelled = true;
  }
  Shared->Changed.notify_all();
  if (Worker.joinable()) {
    AbortRequested = true;
    Worker.join();
  }
}

void TRecoveryThread::Start() {
  if (Worker.joinable()) throw std::logic_error("recovery run already started");
  {
    std::lock_guard guard(Shared->Lock);
    Shared->Finished = false;
  }
  Worker = std::thread([this] { Execute(); });
}

void TRecoveryThread::WaitFor() {
  if (Worker.joinable()) Worker.join();
}

bool TRecoveryThread::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock guard(Shared->Lock);
  return Shared->Changed.wait_for(guard, timeout, [this] { return Shared->Finished; });
}

TProgressSnapshot TRecoveryThread::SnapshotOf(const TShared& shared) {
  TProgressSnapshot snapshot;
  snapshot.BytesScanned =
      shared.WindowBytes != nullptr ? shared.WindowBytes->load(std::memory_order_relaxed) : shared.BytesScanned;
  snapshot.BytesSearched = shared.WindowSearched != nullptr ? shared.WindowSearched->load(std::memory_order_relaxed)
                                                            : shared.BytesSearched;
  snapshot.VolumeSize = shared.VolumeSize;
  snapshot.PicturesKept = shared.Kept;
  snapshot.PicturesLeftOut = shared.LeftOut;
  snapshot.PicturesAlreadyThere = shared.AlreadyThere;
  snapshot.Progress = shared.Progress;
  snapshot.ElapsedSeconds =
      shared.Running ? std::chrono::duration<double>(std::chrono::steady_clock::now() - shared.Started).count()
                     : shared.FinalElapsed;
  return snapshot;
}

TProgressSnapshot TRecoveryThread::Snapshot() const {
  std::lock_guard guard(Shared->Lock);
  return SnapshotOf(*Shared);
}

void TRecoveryThread::Execute() {
  RestoredCount = 0;
  LeftOutCount = 0;
  AlreadyThereCount = 0;
  Progress = 0;
  VolumeSize = 0;
  Outcome = TRunOutcome::Running;
  FailureReason.clear();
  UnreadableRanges.clear();
  SavedPictures.clear();
  Batch.clear();
  SavedSinceFlushAhead = 0;
  NoUnnamedFiles = false;
  {
    std::lock_guard guard(Shared->Lock);
    Shared->Progress = 0;
    Shared->Kept = 0;
    Shared->LeftOut = 0;
    Shared->AlreadyThere = 0;
    Shared->SavedNotTold.clear();
    Shared->VolumeSize = 0;
    Shared->BytesScanned = 0;
    Shared->BytesSearched = 0;
    Shared->Started = std::chrono::steady_clock::now();
    Shared->Running = true;
    Shared->Finished = false;
  }
  bool openFailed = false;
  bool failed = false;
  try {
    Observer.Post([&observer = Observer] { observer.RunStarted(); });
    // Again here, whatever the front end checked: a FIFO must not be opened, and nothing may
    // be saved onto the drive being rescued.
    const TInputCheck check = CheckRunInputs(SourceDrive, OutputFolder, SourceAccess, OutputReach);
    if (!check.Passed()) {
      failed = true;
      FailureReason = InputProblemMessage(check, Translate);
    } else {
      TVolumeInfo volume;
      OpenResult = VolumeOpener(SourceDrive, volume);
      TVolumeFigures figures;
      // A geometry without sectors or bytes has nothing to read, like a reader without a card.
      if (OpenResult == TOpenResult::Opened &&
          !ComputeVolumeFigures(volume.Geometry, BlockSizeLimit, figures)) {
        OpenResult = TOpenResult::NoMedium;
      }
      if (OpenResult != TOpenResult::Opened && AbortRequested) {
        // Cancelled while the opener waited (for a password, say): an abort, nothing to tell.
      } else if (OpenResult != TOpenResult::Opened) {
        openFailed = true;
        const char* notice = OpenResult == TOpenResult::OpenFailed ? TextCantRead : TextNoDisk;
        FailureReason = FillIn(Translate, notice, {});
        if (volume.OsError != 0) FailureReason += " (" + OsErrorText(volume.OsError) + ")";
        if (!volume.Advice.empty()) FailureReason += " " + JoinWordings(volume.Advice, Translate);
        AbortRequested = true;
        ShowNoticeAndWait({TextNoticeCaption, notice, FailureReason});
      } else {
        VolumeSize = figures.VolumeSize;
        BlockSize = figures.BlockSize;
        PercentPerBlock = figures.PercentPerBlock;
        {
          std::lock_guard guard(Shared->Lock);
          // The geometry rounds an image file up to whole sectors; the report gives its true size.
          Shared->VolumeSize = volume.ByteCount != 0 ? std::min(VolumeSize, volume.ByteCount) : VolumeSize;
        }
        // Listed before the first picture is saved, so the run never skips its own files.
        AlreadyThere = SkipPicturesAlreadyThere ? TExistingPictures(OutputFolder) : TExistingPictures();
        Scan(volume);
      }
    }
  } catch (const EOutputError& error) {
    failed = true;
    FailureReason = RunFailureText(TFailureSide::Output, error, Translate);
  } catch (const std::system_error& error) {
    failed = true;
    FailureReason = RunFailureText(TFailureSide::Source, error, Translate);
  } catch (const std::exception& error) {
    failed = true;
    FailureReason = RunFailureText(error, Translate);
  } catch (...) {
    failed = true;
    FailureReason = RunFailureText(std::runtime_error("unknown exception"), Translate);
  }

  // The end step: every way out of the run comes through here, the volume already closed.
  // Nothing may escape the worker, not even a front end that fails while being told.
  try {
    // Pictures written before a cancel or a failure keep their place: they are named too.
    FlushBatch();
  } catch (const EOutputError& error) {
    if (!failed) FailureReason = RunFailureText(TFailureSide::Output, error, Translate);
    failed = true;
  } catch (const std::exception& error) {
    if (!failed) FailureReason = RunFailureText(error, Translate);
    failed = true;
  } catch (...) {
    failed = true;
  }
  Batch.clear();
  FlushAhead.reset();
  try {
    EndStep(openFailed, failed);
  } catch (const std::exception& error) {
    Outcome = TRunOutcome::Failed;
    if (FailureReason.empty()) FailureReason = RunFailureText(error, Translate);
  } catch (...) {
    Outcome = TRunOutcome::Failed;
  }
  Finish();
}

void TRecoveryThread::EndStep(bool openFailed, bool failed) {
  AlreadyThere = TExistingPictures();
  if (failed || (AbortRequested && openFailed)) {
    Outcome = TRunOutcome::Failed;
    Progress = 0;
  } else if (AbortRequested) {
    Outcome = TRunOutcome::Aborted;
    Progress = 0;
  } else {
    Outcome = TRunOutcome::Completed;
    Progress = 100;
  }
}

void TRecoveryThread::Finish() {
  TRunReport report;
  report.Outcome = Outcome;
  report.PicturesKept = RestoredCount;
  report.PicturesLeftOut = LeftOutCount;
  report.PicturesAlreadyThere = AlreadyThereCount;
  report.UnreadableRanges = UnreadableRanges;
  report.FailureReason = FailureReason;
  report.SavedPictures = std::move(SavedPictures);
  SavedPictures.clear();
  {
    std::lock_guard guard(Shared->Lock);
    Shared->Progress = Progress;
    Shared->FinalElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Shared->Started).count();
    Shared->Running = false;
    report.BytesScanned = Shared->BytesScanned;
    report.BytesSearched = Shared->BytesSearched;
    report.VolumeSize = Shared->VolumeSize;
    report.ElapsedSeconds = Shared->FinalElapsed;
  }
  LastReport = std::move(report);
  try {
    // The saved pictures still untold go first, so the report never comes before one of them.
    Observer.Post([shared = Shared, &observer = Observer, report = LastReport] {
      std::vector<TPictureSavedEvent> saved;
      {
        std::lock_guard guard(shared->Lock);
        saved.swap(shared->SavedNotTold);
      }
      for (const TPictureSavedEvent& picture : saved) observer.PictureSaved(picture);
      observer.RunFinished(report);
    });
  } catch (...) {
    // A front end that cannot take the last call still gets the report through WaitFor.
  }
  {
    std::lock_guard guard(Shared->Lock);
    Shared->Finished = true;
  }
  Shared->Changed.notify_all();
}

void TRecoveryThread::Scan(TVolumeInfo& volume) {
  // Never serve bytes past the source's real end, even as zeros for an unreadable sector.
  const uint64_t readable = volume.ByteCount != 0 ? std::min(VolumeSize, volume.ByteCount) : VolumeSize;
  TBlockReader reader(*volume.VolumeHandle, volume.Geometry.BytesPerSector, readable, &AbortRequested);
  std::exception_ptr failure;
  {
    TScanWindow* self = nullptr;
    TScanWindow window(reader, BlockSize, PercentPerBlock, [this, &self] {
      Progress = self->Progress;
      {
        std::lock_guard guard(Shared->Lock);
        Shared->Progress = Progress;
      }
      PostUpdate();
      // A picture found before a long stretch without any must not wait that long for its name.
      FlushBatchWhenDue();
    });
    self = &window;
    // Pictures found before a slow read (a bad area, a slow reader) get their names while
    // the run waits, not after it.
    window.OnLongWait = [this] { FlushBatch(); };
    {
      // The snapshot reads the window's own counter, so bytes show up as they are read,
      // not only once a whole block is done.
      std::lock_guard guard(Shared->Lock);
      Shared->WindowBytes = &window.BytesScanned;
      Shared->WindowSearched = &window.BytesSearched;
    }
    try {
      window.Open();
      TJpegCarver carver(window, AbortRequested,
                         [this, &carver](std::span<const uint8_t> picture, uint64_t sourceOffset) {
                           KeepPicture(picture, sourceOffset, carver.WrittenBytes, carver.Pieces);
                         });
      carver.Run();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard guard(Shared->Lock);
    Shared->BytesScanned = window.BytesScanned.load();
    Shared->BytesSearched = window.BytesSearched.load();
    Shared->WindowBytes = nullptr;
    Shared->WindowSearched = nullptr;
  }
  // The read-ahead thread has finished with the reader once the window is gone.
  UnreadableRanges = reader.UnreadableRanges();
  if (failure) std::rethrow_exception(failure);
}

void TRecoveryThread::KeepPicture(std::span<const uint8_t> picture, uint64_t sourceOffset, uint32_t writtenBytes,
                                  const std::vector<TByteRun>& pieces) {
  // One load of the EXIF block serves the filter and the picture's date.
  bool exifLoaded = false;
  if ((FilterMode & KeepEveryPicture) == 0) {
    const bool wantMake = (FilterMode & KeepCameraPictures) != 0;
    const bool wantSoftware = (FilterMode & KeepSoftwarePictures) != 0;
    bool names = false;
    if (OriginFilter != nullptr) {
      names = OriginFilter->NamesOrigin(picture, wantMake, wantSoftware);
    } else {
      LoadPictureExif(Exif, picture);
      exifLoaded = true;
      names = ExifNamesOrigin(Exif, wantMake, wantSoftware);
    }
    if (!names) {
      ++LeftOutCount;
      std::lock_guard guard(Shared->Lock);
      Shared->LeftOut = LeftOutCount;
      return;
    }
  }
  if (AlreadyThere.Size() != 0 && AlreadyThere.Holds(picture)) {
    ++AlreadyThereCount;
    std::lock_guard guard(Shared->Lock);
    Shared->AlreadyThere = AlreadyThereCount;
    return;
  }
  if (!exifLoaded) LoadPictureExif(Exif, picture);
  const std::optional<TExifDateTime> date = ExifPictureDate(Exif);
  Exif.ClearData(true);
  SavePicture(picture, sourceOffset, writtenBytes, pieces, date);
}

void TRecoveryThread::SavePicture(std::span<const uint8_t> picture, uint64_t sourceOffset, uint32_t writtenBytes,
                                  const std::vector<TByteRun>& pieces, std::optional<TExifDateTime> date) {
  const std::optional<std::time_t> modified = date ? LocalMoment(*date) : std::nullopt;
  std::string digest = RecordDigests ? Sha256Hex(picture) : std::string();
  try {
    if (!NoUnnamedFiles) {
      // The name it will most likely get, for the failure text.
      const auto shownPath = OutputFolder / (std::to_string(NextFileNumber + Batch.size()) + ".jpg");
      std::optional<TUnnamedFile> file = TUnnamedFile::Create(OutputFolder, picture, shownPath, modified);
      if (file) {
        if (Batch.empty()) BatchStarted = std::chrono::steady_clock::now();
        Batch.push_back({std::move(*file), sourceOffset, picture.size(), std::move(digest), date, writtenBytes, pieces});
        // The drive writes while the scan goes on: the sync before the names then has little
        // left to wait for (70 ms of a half-second run for 256 photographs, here, without).
        SavedSinceFlushAhead += picture.size();
        if (SavedSinceFlushAhead >= FlushAheadBytes) {
          if (!FlushAhead) FlushAhead.emplace(OutputFolder);
          if (FlushAhead->Start()) SavedSinceFlushAhead = 0;
        }
        FlushBatchWhenDue();
        return;
      }
      // FAT and the like: slow anyway, so each picture is synced and named on its own, after
      // any picture already waiting so the numbers keep the order of the card.
      NoUnnamedFiles = true;
      FlushBatch();
    }
    // A name that is taken keeps its file; the picture moves on to the next free number.
    for (;;) {
      std::string name = NameForNextFile();
      if (WriteNewFile(OutputFolder / name, picture, {}, modified)) {
        PictureNamed(std::move(name), sourceOffset, picture.size(), std::move(digest), date, writtenBytes, pieces);
        return;
      }
    }
  } catch (const EOutputError&) {
    throw;
  } catch (const std::system_error& error) {
    throw EOutputError(error);
  }
}

std::string TRecoveryThread::NameForNextFile() {
  std::string name = std::to_string(NextFileNumber) + ".jpg";
  ++NextFileNumber;
  return name;
}

void TRecoveryThread::PictureNamed(std::string name, uint64_t sourceOffset, uint64_t size, std::string digest,
                                   std::optional<TExifDateTime> date, uint32_t writtenBytes,
                                   std::vector<TByteRun> pieces) {
  ++RestoredCount;
  TPictureSavedEvent saved{OutputFolder / name, sourceOffset, size, RestoredCount, date};
  SavedPictures.push_back({std::move(name), sourceOffset, size, std::move(digest), date, writtenBytes, std::move(pieces)});
  {
    std::lock_guard guard(Shared->Lock);
    Shared->Kept = RestoredCount;
  }
  PostUpdate(std::move(saved));
}

void TRecoveryThread::FlushBatchWhenDue() {
  if (Batch.empty()) return;
  if (Batch.size() >= std::max<uint32_t>(PicturesPerBatch, 1) ||
      std::chrono::steady_clock::now() - BatchStarted >= BatchWait) {
    FlushBatch();
  }
}

void TRecoveryThread::FlushBatch() {
  if (Batch.empty()) return;
  std::vector<TUnnamedPicture> batch;
  batch.swap(Batch);
  try {
    // One flush of the output's file system for the whole batch, before any name stands:
    // ext4 may journal a new name before the data, and a power cut in between would leave a
    // picture's name over nothing.
    SyncFileSystemOf(batch.front().File.Descriptor(), OutputFolder);
    for (TUnnamedPicture& picture : batch) {
      for (;;) {
        std::string name = NameForNextFile();
        if (picture.File.LinkTo(OutputFolder / name)) {
          PictureNamed(std::move(name), picture.SourceOffset, picture.Size, std::move(picture.Digest), picture.Date,
                       picture.WrittenBytes, std::move(picture.Pieces));
          break;
        }
      }
    }
  } catch (const std::system_error& error) {
    throw EOutputError(error);
  }
}

void TRecoveryThread::PostUpdate(std::optional<TPictureSavedEvent> saved) {
  {
    // One queued call at a time: it tells every picture saved since the last one and the
    // latest figures, so a front end that falls behind gets one call, not one per picture.
    std::lock_guard guard(Shared->Lock);
    if (saved) Shared->SavedNotTold.push_back(std::move(*saved));
    if (Shared->UpdatePending) return;
    Shared->UpdatePending = true;
  }
  Observer.Post([shared = Shared, &observer = Observer] {
    std::vector<TPictureSavedEvent> pictures;
    TProgressSnapshot progress;
    {
      std::lock_guard guard(shared->Lock);
      shared->UpdatePending = false;
      pictures.swap(shared->SavedNotTold);
      progress = SnapshotOf(*shared);
    }
    // The pictures first, so a front end that prints a line per progress step has the count.
    for (const TPictureSavedEvent& picture : pictures) observer.PictureSaved(picture);
    observer.ProgressChanged(progress);
  });
}

void TRecoveryThread::ShowNoticeAndWait(TRunNotice notice) {
  uint64_t ticket = 0;
  {
    std::lock_guard guard(Shared->Lock);
    ticket = ++Shared->NoticesPosted;
  }
  Observer.Post([shared = Shared, &observer = Observer, notice = std::move(notice), ticket] {
    {
      std::lock_guard guard(shared->Lock);
      if (shared->Cancelled) return;  // the run is gone; nobody waits for the answer
    }
    observer.ShowNotice(notice);
    {
      std::lock_guard guard(shared->Lock);
      shared->NoticesDone = std::max(shared->NoticesDone, ticket);
    }
    shared->Changed.notify_all();
  });
  std::unique_lock guard(Shared->Lock);
  Shared->Changed.wait(guard, [&] { return Shared->Cancelled || Shared->NoticesDone >= ticket; });
}

}  // namespace fennolux
