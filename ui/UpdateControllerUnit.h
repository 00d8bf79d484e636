// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <QObject>

#include "updater/UpdaterThreadUnit.h"

namespace fennolux {

class TfrmMain;
class TWindowUpdateObserver;

/// The window's side of the update check: DoUpdate starts the one TUpdaterThread of the
/// program's life; its status texts reach the status bar (and the status label) through
/// TranslateText, its progress the progress bar, and it shares the recovery run's
/// one-second ticker. Its last call may end the program through TerminateApp.
/// It owns the thread; destroying it stops a check still going and waits for it.
/// Thread contract: the window's thread only; the updater's notifications arrive as queued
/// calls, and the window never waits for the updater while the updater waits for it.
class TUpdateController final : public QObject {
 public:
  explicit TUpdateController(TfrmMain& form);
  ~TUpdateController() override;

  /// Makes the updater with the window's FileVersion, program folder and vendor host (the
  /// settings' [update] Host= when it names a host), lets the services' PrepareUpdateCheck
  /// change it or decline, and starts it. Once per window; no check without a program folder.
  void DoUpdate();
  /// The updater started by DoUpdate, or null.
  const TUpdaterThread* UpdaterThread() const { return Updater.get(); }

 private:
  TfrmMain& Form;
  std::shared_ptr<TWindowUpdateObserver> Observer;
  std::unique_ptr<TUpdaterThread> Updater;
};

}  // namespace fennolux
