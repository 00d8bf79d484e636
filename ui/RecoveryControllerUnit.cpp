// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RecoveryControllerUnit.h"

#include <algorithm>

#include <QMetaObject>
#include <QTimer>

#include "common/Format.h"
#include "engine/RunReport.h"
#include "platform/DeviceAccessUnit.h"
#include "platform/SystemActionsUnit.h"
#include "ui/HelpText.h"
#include "ui/RemainingTime.h"
#include "ui/uMainForm.h"

namespace fennolux {

/// The window as one run's observer. Each run gets its own, shared with the calls it has
/// queued, so a call that arrives after its run was let go finds the observer still there,
/// sees it detached, and does nothing: no stale event acts on a later run.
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
  void RunStarted() override { Controller->RunStarted(); }
  void PictureSaved(const TPictureSavedEvent& picture) override { Controller->PictureSaved(picture); }
  void ProgressChanged(const TProgressSnapshot& progress) override { Controller->ProgressChanged(progress); }
  void ShowNotice(const TRunNotice& notice) override { Controller->ShowNotice(notice); }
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

TRecoveryController::TRecoveryController(IRecoveryView& view) : View(view) {
  QObject::connect(&View.Ticker(), &QTimer::timeout, this, [this] { tmrElapsedTimeTickerTimer(); });
}

TRecoveryController::~TRecoveryController() {
  if (RecoveryThread) {
    RecoveryThread->Abort();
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
  const TWindowServices& services = View.Services();
  QString folder;
  std::string source;
  // The user picks again after refusing a folder on the drive being rescued.
  for (;;) {
    source = View.SelectedSource().toStdString();
    if (source.empty()) return;
    const std::optional<QString> chosen =
        View.Dialogs().ChooseFolder(View.DialogParent(), View.TranslateText(TextFolderTitle));
    if (!chosen) return;
    folder = *chosen;
    const TInputCheck check =
        services.CheckInputs(source, folder.toStdString(), SourceAccessOf(RequestFor(source, folder.toStdString())));
    const QString caption = View.TranslateText(TRecovery::TextNoticeCaption);
    if (check.Problem == TInputProblem::OutputOnSource) {
      const QString text = View.TranslateText(TextSameDrive) + "\r\n" + View.TranslateText(TextSameDriveWhy);
      if (View.MessageBoxes().AskOkCancel(View.DialogParent(), caption, text)) continue;
      return;
    }
    if (!check.Passed()) {
      // The engine's wording says what is wrong and what to do, the OS's words after it.
      const QString text = QString::fromStdString(InputProblemMessage(check, View.Translator()));
      View.MessageBoxes().Inform(View.DialogParent(), caption, text);
      return;
    }
    break;
  }

  View.ShowRecoverButton(View.TranslateText(TextStart), false);
  RunObserver = std::make_shared<TWindowRunObserver>(*this);
  auto run = std::make_unique<TRecovery>(*RunObserver);
  TRunRequest request = RequestFor(source, folder.toStdString());
  // The run puts its failure reason together in the user's language, part by part.
  request.Translate = View.Translator();
  TRecoverySettings settings = RunSettingsFor(request, *run);
  RunOutputFolder = request.OutputFolder;
  RunFilterMode = request.FilterMode;
  RunShutdown = View.ShutdownChosen();
  Cancelling = false;
  NoticeShown = false;
  FolderNotOpened = false;
  HaveFinishedRun = false;
  Count = 0;
  RunFailureReason.clear();
  RunSource = source;
  View.ShowStatusDetail({});
  View.ClearRunResult();
  RecoveryThread = std::move(run);
  RecoveryThread->Start(std::move(settings));
  TimeLeftEstimating = true;
  View.ShowTimeLeft(View.TranslateText(TextEstimating));
  SetRole(TButtonRole::Cancel);
}

void TRecoveryController::btnCancelClick() {
  SetRole(TButtonRole::Start);
  if (!RecoveryThread) return;
  RecoveryThread->Abort();
  Cancelling = true;
  UpdateRecoveryStatus(TextAborting);
}

void TRecoveryController::chkShutdownClick() {
  if (RecoveryThread) RunShutdown = View.ShutdownChosen();
}

void TRecoveryController::FilterChanged() { ShowFilterNotice(); }

void TRecoveryController::ShowFilterNotice() {
  const bool camera = View.CameraFilterChosen();
  const bool software = View.SoftwareFilterChosen();
  const char* wording = camera && software ? TextFilterBoth : camera ? TextFilterCamera : software ? TextFilterSoftware : nullptr;
  View.ShowFilterNotice(wording != nullptr ? View.TranslateText(wording) : QString());
}

bool TRecoveryController::RequestClose() {
  if (!RecoveryThread) return true;
  CloseWhenFinished = true;
  if (!Cancelling) btnCancelClick();
  return false;
}

void TRecoveryController::LanguageChanged() {
  SetRole(Role);
  if (!StatusWording.isEmpty()) View.ShowStatus(" " + View.TranslateText(StatusWording.toStdString()) + " ");
  if (StatusLine) View.ShowStatusLine(StatusLine());
  if (TimeLeftEstimating) View.ShowTimeLeft(View.TranslateText(TextEstimating));
  if (RunFailureReason.empty() && !HaveFinishedRun) View.ShowStatusDetail({});
  if (HaveFinishedRun) View.ShowRunResult(ResultView());
  ShowFilterNotice();
}

void TRecoveryController::SetRole(TButtonRole role) {
  Role = role;
  bool enabled = View.RecoverButtonEnabled();
  if (role == TButtonRole::Cancel) enabled = true;
  // Back in the start role the button waits for the run's last event: a click in between
  // would start a second run beside the one still ending.
  if (role == TButtonRole::Start && RecoveryThread) enabled = false;
  View.ShowRecoverButton(View.TranslateText(role == TButtonRole::Start ? TextStart : TextCancel), enabled);
}

void TRecoveryController::UpdateRecoveryStatus(const QString& english) {
  StatusWording = english;
  View.ShowStatus(" " + View.TranslateText(english.toStdString()) + " ");
  UpdateStatus(english);
}

void TRecoveryController::UpdateStatus(const QString& english) {
  SetStatusLine([this, english] { return View.TranslateText(english.toStdString()); });
}

void TRecoveryController::SetStatusLine(std::function<QString()> line) {
  StatusLine = std::move(line);
  View.ShowStatusLine(StatusLine());
}

void TRecoveryController::StartTimer() {
  StartTime.start();
  View.Ticker().start();
}

void TRecoveryController::StopTimer() {
  View.Ticker().stop();
  tmrElapsedTimeTickerTimer();
}

TRunRequest TRecoveryController::RequestFor(const std::string& source, const std::filesystem::path& folder) const {
  const TWindowServices& services = View.Services();
  TRunRequest request;
  request.Source = source;
  request.OutputFolder = folder;
  request.FilterMode = FilterModeFor(View.CameraFilterChosen(), View.SoftwareFilterChosen());
  request.BlockSizeLimit = services.BlockSizeLimit;
  request.VolumeOpener = services.VolumeOpener;
  request.SourceAccess = services.SourceAccess;
  return request;
}

bool TRecoveryController::FollowsBytes() const {
  return RecoveryThread && Running && !Cancelling && View.Ticker().isActive();
}

long double TRecoveryController::ShowBytesSearched() {
  const TProgressSnapshot snapshot = RecoveryThread->Snapshot();
  if (snapshot.VolumeSize == 0) return Progress;  // not open yet
  const long double searched =
      std::min<long double>(100, static_cast<long double>(snapshot.BytesScanned) * 100 / snapshot.VolumeSize);
  // Both the ticker and the run's events come here; the bar never steps back during a run.
  View.ShowProgress(std::max(View.ShownProgress(), ProgressBarPosition(searched)));
  return searched;
}

void TRecoveryController::tmrElapsedTimeTickerTimer() {
  // Only a run still reading has a time left; after it the end of the run says how it went.
  if (!FollowsBytes()) return;
  const long double shown = ShowBytesSearched();
  const double elapsed = StartTime.isValid() ? StartTime.elapsed() / 1000.0 : 0;
  if (const auto text = RemainingTimeText(elapsed, shown)) {
    TimeLeftEstimating = false;
    View.ShowTimeLeft(QString::fromStdString(*text));
  }
}

void TRecoveryController::RunStarted() {
  Running = true;
  Progress = 0;
  StartTimer();
  UpdateRecoveryStatus(RunStatusText(TRunStatus::Recovering));
  View.ShowProgress(0);
  View.ShowCount(0);
}

void TRecoveryController::PictureSaved(const TPictureSavedEvent& picture) {
  Count = picture.Number;
  View.ShowCount(Count);
  View.AddPicture(QString::fromStdString(picture.Path.string()));
}

void TRecoveryController::ProgressChanged(const TProgressSnapshot& progress) {
  Progress = progress.Progress;
  // The run counts a block of about 50 MiB as soon as its first bytes arrive, so its block
  // figure stands still for a whole block and then jumps. The bar follows the bytes the
  // search has passed instead, which move with every read.
  if (FollowsBytes()) ShowBytesSearched();
}

QString TRecoveryController::ReasonText(const std::string& reason) const {
  // The run wrote the reason in the user's language already. A drive that udisks2 would
  // not open either gets the advice on how to get access as a paragraph of its own.
  for (const char* wording : DeviceAccessWordings) {
    const std::string advice = FillIn(View.Translator(), wording, RunSource);
    const size_t at = reason.find(advice);
    if (at == std::string::npos || at == 0) continue;
    return QString::fromStdString(reason.substr(0, at)).trimmed() + "\n\n" + QString::fromStdString(reason.substr(at));
  }
  return QString::fromStdString(reason);
}

void TRecoveryController::ShowNotice(const TRunNotice& notice) {
  NoticeShown = true;
  RunFailureReason = notice.Detail;
  View.ShowStatusDetail(ReasonText(notice.Detail));
  // The detail starts with the notice's words and goes on with why and what to do (a
  // drive that udisks2 would not open either says how to get access); the box shows all.
  const QString text = notice.Detail.empty() ? View.TranslateText(notice.Text) : ReasonText(notice.Detail);
  View.MessageBoxes().Inform(View.DialogParent(), View.TranslateText(notice.Caption), text);
}

QString TRecoveryController::EndLine() const {
  const TRunReport& report = FinishedReport;
  const TTranslate translate = View.Translator();
  const std::string count = std::to_string(report.PicturesKept);
  const std::string folder = RunOutputFolder.string();
  std::string line;
  switch (report.Outcome) {
    case TRunOutcome::Completed:
      // Found but all there already (a second run into the same folder) is not "none found".
      line = report.PicturesKept > 0           ? FillInAll(translate, TextSavedIn, {count, folder})
             : report.PicturesAlreadyThere > 0 ? FillIn(translate, TextAlreadyThere,
                                                        std::to_string(report.PicturesAlreadyThere))
                                               : FillIn(translate, TextNoneFound, {});
      break;
    case TRunOutcome::Aborted: line = FillInAll(translate, TextStoppedKept, {count, folder}); break;
    default:
      line = report.PicturesKept > 0 ? FillInAll(translate, TextFailedKept, {count, folder})
                                     : FillIn(translate, RunStatusText(TRunStatus::Failed), {});
      break;
  }
  if (report.UnreadableBytes() > 0) {
    line += " " + FillIn(translate, TextUnreadable, FormatBytes(report.UnreadableBytes(), translate));
  }
  if (FolderNotOpened) line += " " + FillIn(translate, TextFolderNotOpened, folder);
  return QString::fromStdString(line);
}

TRunResultView TRecoveryController::ResultView() const {
  const TRunReport& report = FinishedReport;
  const TTranslate translate = View.Translator();
  TRunResultView result;
  switch (report.Outcome) {
    case TRunOutcome::Completed: result.Headline = View.TranslateText(RunStatusText(TRunStatus::Completed)); break;
    case TRunOutcome::Aborted: result.Headline = View.TranslateText(RunStatusText(TRunStatus::Aborted)); break;
    default: result.Headline = View.TranslateText(RunStatusText(TRunStatus::Failed)); break;
  }
  const std::string folder = RunOutputFolder.string();
  if (report.PicturesKept > 0 || report.Outcome != TRunOutcome::Completed) {
    result.Details << QString::fromStdString(FillInAll(translate, TextSavedIn, {std::to_string(report.PicturesKept), folder}));
  }
  if (report.Outcome == TRunOutcome::Failed && !report.FailureReason.empty()) {
    result.Details << ReasonText(report.FailureReason);
  }
  if (RunFilterMode != KeepEveryPicture) {
    result.Details << QString::fromStdString(FillIn(translate, TextLeftOut, std::to_string(report.PicturesLeftOut)));
  }
  if (report.PicturesAlreadyThere > 0) {
    result.Details << QString::fromStdString(
        FillIn(translate, TextAlreadyThere, std::to_string(report.PicturesAlreadyThere)));
  }
  if (report.UnreadableBytes() > 0) {
    result.Details << QString::fromStdString(
        FillIn(translate, TextUnreadable, FormatBytes(report.UnreadableBytes(), translate)));
  }
  if (report.PicturesKept > 0 || report.PicturesAlreadyThere > 0) result.Folder = QString::fromStdString(folder);
  if (report.Outcome == TRunOutcome::Completed && report.PicturesKept == 0 && report.PicturesAlreadyThere == 0) {
    result.Headline = View.TranslateText(TextNoneFound);
    if (RunFilterMode != KeepEveryPicture) result.Advice << View.TranslateText(TextAdviceFilter);
    // The same advice as the help's (F1), in the same words.
    result.Advice << View.TranslateText(TextHelpJpegOnly) << View.TranslateText(TextHelpStopUsing)
                  << View.TranslateText(TextHelpWholeDrive);
  }
  return result;
}

void TRecoveryController::ShowEndOfRun() {
  const TRunReport& report = FinishedReport;
  const TRunStatus status = report.Outcome == TRunOutcome::Completed ? TRunStatus::Completed
                            : report.Outcome == TRunOutcome::Aborted ? TRunStatus::Aborted
                                                                     : TRunStatus::Failed;
  StatusWording = RunStatusText(status);
  View.ShowStatus(" " + View.TranslateText(StatusWording.toStdString()) + " ");
  SetStatusLine([this] { return EndLine(); });
  View.ShowRunResult(ResultView());
}

void TRecoveryController::RunFinished(const TRunReport& report) {
  FinishedReport = report;
  HaveFinishedRun = true;
  DetachRun();
  View.Ticker().stop();
  Running = false;
  Cancelling = false;
  TimeLeftEstimating = false;
  SetRole(TButtonRole::Start);
  View.ShowRecoverButton(View.TranslateText(TextStart), true);
  Count = report.PicturesKept;
  View.ShowCount(Count);
  // A completed run has searched everything; a stopped or failed one keeps the bar where
  // the search got to, so the user sees how far it went.
  if (report.Outcome == TRunOutcome::Completed) {
    View.ShowProgress(100);
    View.ShowTimeLeft(QString::fromStdString(RemainingTimeText(1, 100).value_or("")));
  } else {
    View.ShowTimeLeft(QStringLiteral("\u2013 "));
  }
  if (report.Outcome == TRunOutcome::Failed) {
    RunFailureReason = report.FailureReason;
    View.ShowStatusDetail(ReasonText(report.FailureReason));
  }

  ShowEndOfRun();
  if (CloseWhenFinished) {
    CloseWhenFinished = false;
    View.CloseSoon();
    return;
  }
  if (report.Outcome == TRunOutcome::Failed && !NoticeShown && !report.FailureReason.empty()) {
    View.MessageBoxes().Inform(View.DialogParent(), View.TranslateText(TRecovery::TextNoticeCaption),
                               ReasonText(report.FailureReason));
  }
  switch (PerformEndAction(report, RunShutdown, true, RunOutputFolder, View.SystemActions())) {
    case TEndActionResult::PowerOffRefused:
      View.MessageBoxes().Inform(View.DialogParent(), View.TranslateText(TRecovery::TextNoticeCaption),
                                 View.TranslateText(TextPowerOffRefused));
      break;
    case TEndActionResult::FolderNotOpened:
      FolderNotOpened = true;
      SetStatusLine([this] { return EndLine(); });
      break;
    case TEndActionResult::NothingToDo:
    case TEndActionResult::Done:
      break;
  }
}

}  // namespace fennolux
