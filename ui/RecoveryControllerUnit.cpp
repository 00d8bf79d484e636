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
#include "platform/DeviceAccessUnit.h"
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
    const TInputCheck check = services.CheckInputs(source, folder.toStdString(), SourceAccessFor(source));
    if (check.Problem == TInputProblem::OutputOnSource) {
      const QString text = Form.TranslateText(TextSameDrive) + "\r\n" + Form.TranslateText(TextSameDriveWhy);
      if (Form.MessageBoxes().AskOkCancel(&Form, Form.TranslateText(TRecoveryThread::TextNoticeCaption), text)) {
        continue;
      }
      return;
    }
    if (!check.Passed()) {
      // The engine's wording says what is wrong and what to do, the OS's words after it.
      const QString text = QString::fromStdString(InputProblemMessage(check, Form.Translator()));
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
  if (services.VolumeOpener) {
    run->VolumeOpener = services.VolumeOpener;
    run->SourceAccess = services.SourceAccess;
  } else {
    UseDeviceAccess(*run);
  }
  run->BlockSizeLimit = services.BlockSizeLimit;
  // The run puts its failure reason together in the user's language, part by part.
  run->Translate = Form.Translator();
  RunOutputFolder = run->OutputFolder;
  RunShutdown = Form.chkShutdown->isChecked();
  Cancelling = false;
  NoticeShown = false;
  RunFailureReason.clear();
  RunSource = source;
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

TSourceAccess TRecoveryController::SourceAccessFor(const std::string& source) const {
  const TWindowServices& services = Form.Services();
  return services.VolumeOpener ? services.SourceAccess : DeviceOpenerAccessFor(source);
}

bool TRecoveryController::FollowsBytes() const {
  return RecoveryThread && Running && !Cancelling && Form.tmrElapsedTimeTicker->isActive();
}

long double TRecoveryController::ShowBytesSearched() {
  const TProgressSnapshot snapshot = RecoveryThread->Snapshot();
  if (snapshot.VolumeSize == 0) return Progress;  // not open yet
  const long double searched =
      std::min<long double>(100, static_cast<long double>(snapshot.BytesScanned) * 100 / snapshot.VolumeSize);
  // Both the ticker and the run's calls come here; the bar never steps back during a run.
  Form.pbMainProgress->setValue(std::max(Form.pbMainProgress->value(), ProgressBarPosition(searched)));
  return searched;
}

void TRecoveryController::tmrElapsedTimeTickerTimer() {
  // During a run the estimate goes by the bytes searched, the figure the bar shows; after
  // it (the ticker stopped) by the run's last figure.
  const long double shown = FollowsBytes() ? ShowBytesSearched() : Progress;
  const double elapsed = StartTime.isValid() ? StartTime.elapsed() / 1000.0 : 0;
  if (const auto text = RemainingTimeText(elapsed, shown)) Form.lblElapsedTime->setText(QString::fromStdString(*text));
}

void TRecoveryController::SetRecoveryRunning(bool running) { Running = running; }

void TRecoveryController::ProgressChanged(long double progress) {
  Progress = progress;
  // The run counts a block of about 50 MiB as soon as its first bytes arrive, so its figure
  // stands still for a whole block and then jumps (2.5 % at a time on a 2 GB card). While
  // it reads, the bar follows the engine's count of bytes searched instead, which moves
  // with every read and meets the block figure at each block's end. The start (0), the
  // end (100) and an abort (0) are shown as the run gives them.
  if (RecoveryThread && Running && progress > 0 && progress < 100) {
    if (FollowsBytes()) ShowBytesSearched();
    return;
  }
  Form.pbMainProgress->setValue(ProgressBarPosition(progress));
}

void TRecoveryController::CountChanged(uint32_t count) {
  Form.lblRestoredCount->setText(QString::number(count) + " ");
}

QString TRecoveryController::ReasonText(const std::string& reason) const {
  // The run wrote the reason in the user's language already. A drive that udisks2 would
  // not open either gets the advice on how to get access as a paragraph of its own.
  for (const char* wording : DeviceAccessWordings) {
    const std::string advice = FillIn(Form.Translator(), wording, RunSource);
    const size_t at = reason.find(advice);
    if (at == std::string::npos || at == 0) continue;
    return QString::fromStdString(reason.substr(0, at)).trimmed() + "\n\n" + QString::fromStdString(reason.substr(at));
  }
  return QString::fromStdString(reason);
}

void TRecoveryController::ShowFailureReason(const std::string& reason) {
  RunFailureReason = reason;
  Form.lblStatus->setToolTip(ReasonText(reason));
}

void TRecoveryController::ShowNotice(const std::string& caption, const std::string& text) {
  NoticeShown = true;
  // The notice of a failed open comes after the run's reason, which starts with the same
  // words and goes on with why and what to do (a drive that udisks2 would not open either
  // says how to get access); the box shows all of it.
  const QString notice = Form.TranslateText(QString::fromStdString(text));
  const bool explained = RunFailureReason.starts_with(notice.toStdString());
  Form.MessageBoxes().Inform(&Form, Form.TranslateText(QString::fromStdString(caption)),
                             explained ? ReasonText(RunFailureReason) : notice);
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
        1, QString::fromStdString(FillIn(Form.Translator(), TextUnreadable,
                                         FormatBytes(report.UnreadableBytes(), Form.Translator()))));
  }
  if (report.Outcome == TRunOutcome::Failed && !NoticeShown && !report.FailureReason.empty()) {
    Form.MessageBoxes().Inform(&Form, Form.TranslateText(TRecoveryThread::TextNoticeCaption),
                               ReasonText(report.FailureReason));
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
