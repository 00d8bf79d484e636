// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "engine/RecoveryThreadUnit.h"

namespace fennolux {

class TfrmMain;
class TWindowRunObserver;

/// The run's filter from the two check boxes: 1 keeps every picture, 2 those that name a
/// camera maker, 4 those that name a software, 6 either.
uint8_t FilterModeFor(bool cameraBox, bool softwareBox);

/// The window's side of a recovery run: the recover button's two roles, the folder choice
/// and the check before a run, the run's notifications shown in the window, the remaining
/// time, and what happens at the run's end. It owns the run (one at a time) and destroys it
/// on its last notification; nothing touches a run after that.
/// Thread contract: the window's thread only. The run's notifications arrive as queued
/// calls; the window never waits for the run while the run waits for the window.
class TRecoveryController final : public QObject {
 public:
  enum class TButtonRole { Start, Cancel };

  explicit TRecoveryController(TfrmMain& form);
  /// Stops a run still going and waits for its worker (which never waits for the window).
  ~TRecoveryController() override;

  /// The recover button was clicked: the handler of its current role.
  void btnRecoverClicked();
  /// Asks for the output folder, checks it and starts a run.
  void btnRecoverClick();
  /// Cancels the run; the button stays disabled until the run has wound down.
  void btnCancelClick();
  /// A change of chkShutdown reaches the run going, if any.
  void chkShutdownClick();
  /// The window wants to close. True when it may close now; otherwise the run is asked to
  /// stop, and the window is closed again once the run has wound down.
  bool RequestClose();

  /// The status label and the status bar show `english` translated.
  void UpdateRecoveryStatus(const QString& english);
  /// The status bar shows `english` translated.
  void UpdateStatus(const QString& english);
  void StartTimer();
  /// Stops the ticker and shows the estimate for the last progress once more.
  void StopTimer();
  /// The remaining-time estimate; every second while the ticker runs. While a run reads, the
  /// progress bar and the estimate follow the bytes the run has searched (its snapshot), so
  /// both move within a block.
  void tmrElapsedTimeTickerTimer();

  TButtonRole ButtonRole() const { return Role; }
  bool RecoveryRunning() const { return Running; }
  long double ProgressPercent() const { return Progress; }
  /// A run exists: from its start until its last notification.
  bool RunActive() const { return RecoveryThread != nullptr; }
  /// Whether the run going powers the computer off when it completes.
  bool ShutdownWhenDone() const { return RunShutdown; }
  /// The report of the last run that finished.
  const TRunReport& LastReport() const { return FinishedReport; }

  /// English wordings of the window's own texts; each doubles as a translation key.
  static constexpr const char* TextFolderTitle = "Select a folder to save the restored images.";
  static constexpr const char* TextSameDrive = "Please select a folder on a different drive!";
  static constexpr const char* TextSameDriveWhy = "You can't save the files to the same drive they get recovered from.";
  static constexpr const char* TextStart = "Find my Pictures";
  static constexpr const char* TextCancel = "Cancel";
  static constexpr const char* TextEstimating = "Estimating...";
  static constexpr const char* TextAborting = "Aborting recovery operation...";
  static constexpr const char* TextUnreadable = "%1 of the drive could not be read; the rest was searched.";
  static constexpr const char* TextPowerOffRefused =
      "The computer could not be turned off. Your pictures are saved; turn it off yourself.";
  static constexpr const char* TextFolderNotOpened = "The output folder could not be opened. Your pictures are in %1.";

 private:
  friend class TWindowRunObserver;

  void SetRole(TButtonRole role);
  // The run's notifications, on the window's thread.
  void SetRecoveryRunning(bool running);
  void ProgressChanged(long double progress);
  void CountChanged(uint32_t count);
  void ShowFailureReason(const std::string& reason);
  void ShowNotice(const std::string& caption, const std::string& text);
  void RunFinished(const TRunReport& report);
  void DetachRun();
  TSourceAccess SourceAccessFor(const std::string& source) const;
  // True while the bar follows the bytes searched: a run reading, not being cancelled.
  bool FollowsBytes() const;
  // Puts the run's bytes searched on the bar; gives them in percent of the volume.
  long double ShowBytesSearched();
  // The run's reason in the user's language, its advice (if any) as a paragraph of its own.
  QString ReasonText(const std::string& reason) const;

  TfrmMain& Form;
  TButtonRole Role = TButtonRole::Start;
  bool Running = false;
  long double Progress = 0;
  QElapsedTimer StartTime;
  std::shared_ptr<TWindowRunObserver> RunObserver;
  std::unique_ptr<TRecoveryThread> RecoveryThread;
  std::filesystem::path RunOutputFolder;
  bool RunShutdown = false;
  bool Cancelling = false;
  bool NoticeShown = false;
  bool CloseWhenFinished = false;
  std::string RunFailureReason;
  std::string RunSource;
  TRunReport FinishedReport;
};

}  // namespace fennolux
