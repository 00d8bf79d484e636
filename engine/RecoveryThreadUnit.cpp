// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/RecoveryThreadUnit.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "common/NewFile.h"
#include "common/OsError.h"
#include "engine/ExifOriginFilter.h"
#include "engine/JpegCarverUnit.h"
#include "engine/ScanWindowUnit.h"

namespace fennolux {

TRecoveryThread::TRecoveryThread(IRecoveryObserver& observer, ISystemActions& system)
    : Observer(observer), System(system) {}

TRecoveryThread::~TRecoveryThread() {
  if (Worker.joinable()) {
    AbortRequested = true;
    Worker.join();
  }
}

void TRecoveryThread::Start() {
  if (Worker.joinable()) throw std::logic_error("recovery run already started");
  Worker = std::thread([this] { Execute(); });
}

void TRecoveryThread::WaitFor() {
  if (Worker.joinable()) Worker.join();
}

void TRecoveryThread::Execute() {
  RestoredCount = 0;
  Outcome = TRunOutcome::Running;
  FailureReason.clear();
  UnreadableRanges.clear();
  BytesScanned = 0;
  bool openFailed = false;
  bool scanFailed = false;
  try {
    Observer.Synchronize([this] {
      NotifyStarted();
      NotifyProgress();
      NotifyCount();
    });
    TVolumeInfo volume;
    OpenResult = VolumeOpener(SourceDrive, volume);
    TVolumeFigures figures;
    // A geometry without sectors or bytes has nothing to read, like a reader without a card.
    if (OpenResult == TOpenResult::Opened &&
        !ComputeVolumeFigures(volume.Geometry, BlockSizeLimit, figures)) {
      OpenResult = TOpenResult::NoMedium;
    }
    if (OpenResult != TOpenResult::Opened) {
      openFailed = true;
      const char* notice = OpenResult == TOpenResult::OpenFailed ? TextCantRead : TextNoDisk;
      FailureReason = notice;
      if (volume.OsError != 0) FailureReason += " (" + OsErrorText(volume.OsError) + ")";
      Observer.Synchronize([this] { NotifyFailed(); });
      AbortRequested = true;
      Observer.Synchronize([&] { Observer.ShowNotice(TextNoticeCaption, notice); });
    } else {
      VolumeSize = figures.VolumeSize;
      BlockSize = figures.BlockSize;
      PercentPerBlock = figures.PercentPerBlock;
      Scan(volume);
    }
  } catch (const std::exception& error) {
    scanFailed = true;
    FailureReason = error.what();
  } catch (...) {
    scanFailed = true;
    FailureReason = "unexpected error";
  }

  // The end step: every way out of the run comes through here, the volume already closed.
  // Nothing may escape the worker, not even a front end that fails while being told.
  try {
    EndStep(openFailed, scanFailed);
  } catch (const std::exception& error) {
    Outcome = TRunOutcome::Failed;
    if (FailureReason.empty()) FailureReason = error.what();
  } catch (...) {
    Outcome = TRunOutcome::Failed;
  }
}

void TRecoveryThread::EndStep(bool openFailed, bool scanFailed) {
  if (scanFailed) {
    Outcome = TRunOutcome::Failed;
    Observer.Synchronize([this] { NotifyFailed(); });
  } else if (AbortRequested) {
    Outcome = openFailed ? TRunOutcome::Failed : TRunOutcome::Aborted;
    Observer.Synchronize([this] { NotifyAborted(); });
  } else {
    Outcome = TRunOutcome::Completed;
    Progress = 100;
    Observer.Synchronize([this] {
      NotifyProgress();
      NotifyCompleted();
      NotifyCount();
    });
  }
  if (Outcome == TRunOutcome::Completed && ShutdownWhenDone) {
    System.PowerOff();
  } else if (OpenFolderWhenDone &&
             (Outcome == TRunOutcome::Completed || (scanFailed && RestoredCount > 0))) {
    // After a failure the pictures saved so far are still worth showing.
    System.OpenFolder(OutputFolder);
  }
}

void TRecoveryThread::Scan(TVolumeInfo& volume) {
  // Never serve bytes past the source's real end, even as zeros for an unreadable sector.
  const uint64_t readable = volume.ByteCount != 0 ? std::min(VolumeSize, volume.ByteCount) : VolumeSize;
  TBlockReader reader(*volume.VolumeHandle, volume.Geometry.BytesPerSector, readable);
  TExifOriginFilter exifFilter;
  Filter = OriginFilter != nullptr ? OriginFilter : &exifFilter;
  std::exception_ptr failure;
  {
    TScanWindow* self = nullptr;
    TScanWindow window(reader, BlockSize, PercentPerBlock, [this, &self] {
      Progress = self->Progress;
      BytesScanned.store(self->BytesScanned.load(std::memory_order_relaxed), std::memory_order_relaxed);
      Observer.Synchronize([this] { NotifyProgress(); });
    });
    self = &window;
    try {
      window.Open();
      TJpegCarver carver(window, AbortRequested, [this](std::span<const uint8_t> picture, uint64_t) {
        KeepPicture(picture);
      });
      carver.Run();
      BytesScanned.store(window.BytesScanned.load());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The read-ahead thread has finished with the reader once the window is gone.
  UnreadableRanges = reader.UnreadableRanges();
  Filter = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void TRecoveryThread::KeepPicture(std::span<const uint8_t> picture) {
  if ((FilterMode & KeepEveryPicture) == 0) {
    const bool wantMake = (FilterMode & KeepCameraPictures) != 0;
    const bool wantSoftware = (FilterMode & KeepSoftwarePictures) != 0;
    if (!Filter->NamesOrigin(picture, wantMake, wantSoftware)) return;
  }
  SavePicture(picture);
  ++RestoredCount;
  Observer.Synchronize([this] { NotifyCount(); });
}

void TRecoveryThread::SavePicture(std::span<const uint8_t> picture) {
  // A name that is taken keeps its file; the picture moves on to the next free number.
  for (;;) {
    const std::filesystem::path path = OutputFolder / (std::to_string(NextFileNumber) + ".jpg");
    ++NextFileNumber;
    if (WriteNewFile(path, picture)) return;
  }
}

void TRecoveryThread::NotifyStarted() {
  Observer.SetRecoveryRunning(true);
  Observer.StartTimer();
  StatusText = TextRecovering;
  Observer.UpdateRecoveryStatus(StatusText);
}

void TRecoveryThread::NotifyProgress() { Observer.ProgressChanged(Progress); }

void TRecoveryThread::NotifyCount() { Observer.CountChanged(RestoredCount); }

void TRecoveryThread::NotifyStatus() { Observer.UpdateRecoveryStatus(StatusText); }

void TRecoveryThread::NotifyCompleted() {
  Observer.StopTimer();
  StatusText = TextCompleted;
  Observer.UpdateRecoveryStatus(StatusText);
  Observer.RestoreRecoverButton();
  Observer.SetRecoveryRunning(false);
}

void TRecoveryThread::NotifyAborted() {
  Observer.StopTimer();
  Progress = 0;
  NotifyProgress();
  StatusText = TextAborted;
  NotifyStatus();
  Observer.RestoreRecoverButton();
  Observer.SetRecoveryRunning(false);
}

void TRecoveryThread::NotifyFailed() {
  NotifyAborted();
  StatusText = TextFailed;
  Observer.UpdateRecoveryStatus(StatusText);
  Observer.ShowFailureReason(FailureReason);
  Observer.RestoreRecoverButton();
  Observer.SetRecoveryRunning(false);
}

}  // namespace fennolux
