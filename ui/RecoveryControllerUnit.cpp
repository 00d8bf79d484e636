// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RecoveryControllerUnit.h"

#include <algorithm>

#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "common/Format.h"
#include "engine/RunReport.h"
#include "ui/RemainingTime.h"
#include "ui/uMainForm.h"

namespace fennolux {

/// The window as one run's observer. Each run gets its own, shared with the calls it has
/// queued, so a call that arrives after its run was let go finds the observer still there,
/// sees it detached, and does nothing: no stale notification acts on a later run.
class TWindowRunObserver final : public IRecoveryObserver,
                                 public std::enable_shared_from_this<TWindowRunObserver> {
 public:
  explicit TWindowRunObserver(TRecoveryController& controller) : Context(&controller), Controller(&controller) {}

  // From the worker: hand the call to the window's thread and return at once. The run
  // waits for the window only for a notice, and then on a condition of its own that its
  // destruction releases; so a queued call is enough and the window never deadlocks on it.
  void Post(std::function<void()> call) override {
    QMetaObject::invokeMethod(
        Context,
        [self = shared_from_this(), call = std::move(call)] {
          if (self->Controller != nullptr) call();
        },
        Qt::QueuedConnection);
  }
  void SetRecoveryRunning(bool running) override { Controller->SetRecoveryRunning(running); }
  void StartTimer() override { Controller->StartTimer(); }
  void StopTimer() override { Controller->StopTimer(); }
  void UpdateRecoveryStatus(TRunStatus status) override {
    Controller->UpdateRecoveryStatus(QString::fromUtf8(RunStatusText(status)));
  }
  void ProgressChanged(long double progress) override { Controller->ProgressChanged(progress); }
  void CountChanged(uint32_t count) override { Controller->CountChanged(count); }
  void RestoreRecoverButton() override { Controller->SetRole(TRecoveryController::TButtonRole::Start); }
  void ShowFailureReason(const std::string& reason) override { Controller->ShowFailureReason(reason); }
  void ShowNotice(const std::string& caption, const std::string& text) override {
    Controller->ShowNotice(caption, text);
  }
  void RunFinished(const TRunReport& report) override { Controller->RunFinished(report); }

  // Never changes: the controller outlives every run's worker (its destructor waits for it).
  QObject* const Context;
  // The window's thread only; null once the run is let go.
  TRecoveryController* Controller;
};

namespace {

class TCountingVolume final : public IVolume {
 public:
  TCountingVolume(std::unique_ptr<IVolume> inner, size_t pieceBytes, std::shared_ptr<std::atomic<uint64_t>> bytesRead)
      : Inner(std::move(inner)), PieceBytes(pieceBytes), BytesRead(std::move(bytesRead)) {}

  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    size_t done = 0;
    // A short piece means the end of the volume, as a short read of the whole would.
    while (done < buffer.size()) {
      const size_t want = std::min(PieceBytes, buffer.size() - done);
      const size_t got = Inner->ReadAt(offset + done, buffer.subspan(done, want));
      done += got;
      BytesRead->fetch_add(got, std::memory_order_relaxed);
      if (got < want) break;
    }
    return done;
  }
  bool StillPresent() override { return Inner->StillPresent(); }

 private:
  std::unique_ptr<IVolume> Inner;
  size_t PieceBytes;
  std::shared_ptr<std::atomic<uint64_t>> BytesRead;
};

}  // namespace

TVolumeOpener CountingOpener(TVolumeOpener opener, size_t pieceBytes, std::shared_ptr<std::atomic<uint64_t>> bytesRead) {
  return [opener = std::move(opener), pieceBytes = std::max<size_t>(pieceBytes, 512), bytesRead](
             const std::string& source, TVolumeInfo& info) {
    const TOpenResult result = opener(source, info);
    if (result == TOpenResult::Opened && info.VolumeHandle) {
      info.VolumeHandle = std::make_unique<TCountingVolume>(std::move(info.VolumeHandle), pieceBytes, bytesRead);
    }
    return result;
  };
}

uint8_t FilterModeFor(bool cameraBox, bool softwareBox) {
  uint8_t mode = KeepEveryPicture;
  if (cameraBox) mode = KeepCameraPictures;
  if (softwareBox) mode = (mode & KeepEveryPicture) != 0 ? KeepSoftwarePictures : (mode | KeepSoftwarePictures);
  return mode;
}

TRecoveryController::TRecoveryController(TfrmMain& form) : Form(form) {
  QObject::connect(Form.tmrElapsedTimeTicker, &QTimer::timeout, this, [this] { tmrElapsedTimeTickerTimer(); });
}

TRecoveryController::~TRecoveryController() {
  if (RecoveryThread) {
    RecoveryThread->AbortRequested = true;
    DetachRun();
  }
}

void TRecoveryController::DetachRun() {
  if (RunObserver) RunObserver->Controller = nullptr;
  RunObserver.reset();
  // The worker is past its last queued call or stops at its next test of AbortRequested;
  // a worker waiting for a notice is released by the destructor. Either way it does not
  // wait for this thread, so joining it here cannot hang.
  RecoveryThread.reset();
}

void TRecoveryController::btnRecoverClicked() {
  if (Role == TButtonRole::Start) {
    btnRecoverClick();
  } else {
    btnCancelClick();
  }
}

void TRecoveryController::btnRecoverClick() {
  if (RecoveryThread) return;  // the button is off meanwhile; a queued click finds this
  const TWindowServices& services = Form.Services();
  QString folder;
  std::string source;
  // The user picks again after refusing a folder on the drive being rescued.
  for (;;) {
    source = Form.SelectedSource().toStdString();
    if (source.empty()) return;
    const std::optional<QString> chosen = Form.Dialogs().ChooseFolder(&Form, Form.TranslateText(TextFolderTitle));
    if (!chosen) return;
    folder = *chosen;
    const TInputCheck check = services.CheckInputs(source, folder.toStdString(), services.SourceAccess);
    if (check.Problem == TInputProblem::OutputOnSource) {
      const QString text = Form.TranslateText(TextSameDrive) + "\r\n" + Form.TranslateText(TextSameDriveWhy);
      if (Form.MessageBoxes().AskOkCancel(&Form, Form.TranslateText(TRecoveryThread::TextNoticeCaption), text)) {
        continue;
      }
      return;
    }
    if (!check.Passed()) {
      // The engine's wording says what is wrong and what to do; its key has "%1" in it.
      const QString wording = Form.TranslateText(InputProblemWording(check.Problem));
      QString text = QString::fromUtf8(InputProblemMessage(check));
      if (wording != QString::fromUtf8(InputProblemWording(check.Problem))) {
        text = QString::fromUtf8(FillIn(wording.toStdString(), check.Path));
      }
      Form.MessageBoxes().Inform(&Form, Form.TranslateText(TRecoveryThread::TextNoticeCaption), text);
      return;
    }
    break;
  }

  Form.btnRecover->setEnabled(false);
  RunObserver = std::make_shared<TWindowRunObserver>(*this);
  auto run = std::make_unique<TRecoveryThread>(*RunObserver);
  run->SourceDrive = source;
  run->OutputFolder = folder.toStdString();
  run->FilterMode = FilterModeFor(Form.chkCam->isChecked(), Form.chkApp->isChecked());
  RunBytesRead = std::make_shared<std::atomic<uint64_t>>(0);
  run->VolumeOpener = CountingOpener(services.VolumeOpener, services.ReadPieceBytes, RunBytesRead);
  run->SourceAccess = services.SourceAccess;
  run->BlockSizeLimit = services.BlockSizeLimit;
  RunOutputFolder = run->OutputFolder;
  RunShutdown = Form.chkShutdown->isChecked();
  Cancelling = false;
  NoticeShown = false;
  RunFailureReason.clear();
  Form.lblStatus->setToolTip({});
  RecoveryThread = std::move(run);
  RecoveryThread->Start();
  Form.lblElapsedTime->setText(Form.TranslateText(TextEstimating));
  SetRole(TButtonRole::Cancel);
  Form.btnRecover->setEnabled(true);
}

void TRecoveryController::btnCancelClick() {
  SetRole(TButtonRole::Start);
  if (!RecoveryThread) return;
  // Off until this run has wound down: a second run must not overlap the first.
  Form.btnRecover->setEnabled(false);
  RecoveryThread->AbortRequested = true;
  Cancelling = true;
  UpdateRecoveryStatus(TextAborting);
}

void TRecoveryController::chkShutdownClick() {
  if (RecoveryThread) RunShutdown = Form.chkShutdown->isChecked();
}

bool TRecoveryController::RequestClose() {
  if (!RecoveryThread) return true;
  CloseWhenFinished = true;
  if (!Cancelling) {
    SetRole(TButtonRole::Start);
    Form.btnRecover->setEnabled(false);
    RecoveryThread->AbortRequested = true;
    Cancelling = true;
    UpdateRecoveryStatus(TextAborting);
  }
  return false;
}

void TRecoveryController::SetRole(TButtonRole role) {
  Role = role;
  Form.btnRecover->setText(Form.TranslateText(role == TButtonRole::Start ? TextStart : TextCancel));
  // Back in the start role the button waits for the run's last call: a click in between
  // would start a second run beside the one still ending.
  if (role == TButtonRole::Start && RecoveryThread) Form.btnRecover->setEnabled(false);
}

void TRecoveryController::UpdateRecoveryStatus(const QString& english) {
  Form.lblStatus->setText(" " + Form.TranslateText(english) + " ");
  // At least 88 pixels wide, wider for a longer text; the row keeps its height.
  Form.lblStatus->resize(std::max(Form.lblStatus->sizeHint().width(), 88), 18);
  UpdateStatus(english);
}

void TRecoveryController::UpdateStatus(const QString& english) {
  Form.sbMain->SetPanelText(1, Form.TranslateText(english));
}

void TRecoveryController::StartTimer() {
  StartTime.start();
  Form.tmrElapsedTimeTicker->start();
}

void TRecoveryController::StopTimer() {
  Form.tmrElapsedTimeTicker->stop();
  tmrElapsedTimeTickerTimer();
}

void TRecoveryController::tmrElapsedTimeTickerTimer() {
  long double shown = Progress;
  // The run counts progress by whole blocks (about 50 MiB, seconds apart on a slow card);
  // between them the bar and the estimate follow the bytes read so far, so both move at
  // every tick. Not after the ticker stopped: the run's last figure stands then.
  if (RecoveryThread && Running && !Cancelling && Form.tmrElapsedTimeTicker->isActive()) {
    const TProgressSnapshot snapshot = RecoveryThread->Snapshot();
    if (snapshot.VolumeSize > 0) {
      const uint64_t bytes = std::max<uint64_t>(snapshot.BytesScanned, RunBytesRead ? RunBytesRead->load() : 0);
      const long double read = std::min<long double>(100, static_cast<long double>(bytes) * 100 / snapshot.VolumeSize);
      if (read > shown) shown = read;
      Form.pbMainProgress->setValue(std::max(Form.pbMainProgress->value(), ProgressBarPosition(shown)));
    }
  }
  const double elapsed = StartTime.isValid() ? StartTime.elapsed() / 1000.0 : 0;
  if (const auto text = RemainingTimeText(elapsed, shown)) Form.lblElapsedTime->setText(QString::fromStdString(*text));
}

void TRecoveryController::SetRecoveryRunning(bool running) { Running = running; }

void TRecoveryController::ProgressChanged(long double progress) {
  Progress = progress;
  const int position = ProgressBarPosition(progress);
  // A whole-block figure may arrive after the ticker showed bytes read within that block;
  // the bar does not step back for it while the run goes on.
  if (Running && position > 0 && position < 100 && position < Form.pbMainProgress->value()) return;
  Form.pbMainProgress->setValue(position);
}

void TRecoveryController::CountChanged(uint32_t count) {
  Form.lblRestoredCount->setText(QString::number(count) + " ");
}

void TRecoveryController::ShowFailureReason(const std::string& reason) {
  RunFailureReason = reason;
  Form.lblStatus->setToolTip(Form.TranslateText(QString::fromStdString(reason)));
}

void TRecoveryController::ShowNotice(const std::string& caption, const std::string& text) {
  NoticeShown = true;
  Form.MessageBoxes().Inform(&Form, Form.TranslateText(QString::fromStdString(caption)),
                             Form.TranslateText(QString::fromStdString(text)));
}

void TRecoveryController::RunFinished(const TRunReport& report) {
  FinishedReport = report;
  DetachRun();
  if (Form.tmrElapsedTimeTicker->isActive()) StopTimer();
  Running = false;
  Cancelling = false;
  SetRole(TButtonRole::Start);
  Form.btnRecover->setEnabled(true);

  if (CloseWhenFinished) {
    CloseWhenFinished = false;
    QMetaObject::invokeMethod(&Form, [form = &Form] { form->close(); }, Qt::QueuedConnection);
    return;
  }
  if (report.UnreadableBytes() > 0) {
    Form.sbMain->SetPanelText(
        1, QString::fromStdString(FillIn(Form.TranslateText(TextUnreadable).toStdString(),
                                         FormatBytes(report.UnreadableBytes()))));
  }
  if (report.Outcome == TRunOutcome::Failed && !NoticeShown && !report.FailureReason.empty()) {
    Form.MessageBoxes().Inform(&Form, Form.TranslateText(TRecoveryThread::TextNoticeCaption),
                               Form.TranslateText(QString::fromStdString(report.FailureReason)));
  }
  switch (EndActionAfter(report, RunShutdown, true)) {
    case TEndAction::PowerOff:
      if (!Form.SystemActions().PowerOff()) {
        Form.MessageBoxes().Inform(&Form, Form.TranslateText(TRecoveryThread::TextNoticeCaption),
                                   Form.TranslateText(TextPowerOffRefused));
      }
      break;
    case TEndAction::OpenFolder:
      if (!Form.SystemActions().OpenFolder(RunOutputFolder)) {
        Form.sbMain->SetPanelText(1, QString::fromStdString(FillIn(Form.TranslateText(TextFolderNotOpened).toStdString(),
                                                                   RunOutputFolder.string())));
      }
      break;
    case TEndAction::None:
      break;
  }
}

}  // namespace fennolux
