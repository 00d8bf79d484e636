// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/UpdateControllerUnit.h"

#include <QMetaObject>
#include <QProgressBar>
#include <QString>

#include "ui/RecoveryControllerUnit.h"
#include "ui/RemainingTime.h"
#include "ui/uMainForm.h"

namespace fennolux {

/// The window as the updater's observer, shared with the calls it has queued: a call that
/// arrives after the window let the updater go finds it detached and does nothing.
class TWindowUpdateObserver final : public IUpdaterObserver,
                                    public std::enable_shared_from_this<TWindowUpdateObserver> {
 public:
  TWindowUpdateObserver(QObject* context, TfrmMain& form) : Context(context), Form(&form) {}

  // From the worker: hand the call to the window's thread and return at once.
  void Post(std::function<void()> call) override {
    QMetaObject::invokeMethod(
        Context,
        [self = shared_from_this(), call = std::move(call)] {
          if (self->Form != nullptr) call();
        },
        Qt::QueuedConnection);
  }
  void UpdateStatus(const std::string& english) override { Form->Controller().UpdateStatus(QString::fromStdString(english)); }
  void UpdateRecoveryStatus(const std::string& english) override {
    Form->Controller().UpdateRecoveryStatus(QString::fromStdString(english));
  }
  void StartTimer() override { Form->Controller().StartTimer(); }
  void StopTimer() override { Form->Controller().StopTimer(); }
  void SetProgress(long double progress) override { Form->pbMainProgress->setValue(ProgressBarPosition(progress)); }
  void TerminateApp() override { Form->TerminateApp(); }

  // Never changes: the controller outlives the updater's worker (its destructor joins it).
  QObject* const Context;
  // The window's thread only; null once the window let the updater go.
  TfrmMain* Form;
};

TUpdateController::TUpdateController(TfrmMain& form) : Form(form) {}

TUpdateController::~TUpdateController() {
  if (Observer) Observer->Form = nullptr;
  // The worker never waits for this thread; a download in progress ends at the stop request.
  Updater.reset();
  Observer.reset();
}

void TUpdateController::DoUpdate() {
  if (Updater || Form.ProgramFolder.empty()) return;
  Observer = std::make_shared<TWindowUpdateObserver>(this, Form);
  auto updater = std::make_unique<TUpdaterThread>(*Observer);
  updater->CurrentVersion = Form.VersionInfo.FileVersion;
  updater->ProgramFolder = Form.ProgramFolder;
  // A mirror, or a test server, may stand in for the vendor's site.
  const std::string host = QString::fromStdU16String(Form.Settings().ReadString(u"update", u"Host")).toStdString();
  if (IsPlainHost(host)) updater->Host = host;
  const auto& prepare = Form.Services().PrepareUpdateCheck;
  if (prepare && !prepare(*updater)) return;
  Updater = std::move(updater);
  Updater->Start();
}

}  // namespace fennolux
