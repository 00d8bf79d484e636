// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "app/RunSetup.h"
#include "engine/Recovery.h"
#include "ui/RecoveryView.h"

namespace fennolux {

class TWindowRunObserver;

/// The run's filter from the two check boxes: 1 keeps every picture, 2 those that name a
/// camera maker, 4 those that name a software, 6 either.
uint8_t FilterModeFor(bool cameraBox, bool softwareBox);

/// The window's side of a recovery run: the recover button's two roles, the folder choice
/// and the check before a run, the run's events shown in the window, the remaining time,
/// the result, and what happens at the run's end. It owns the run (one at a time) and
/// destroys it on its last event; nothing touches a run after that.
/// Every text it shows is kept as its English wording, so a language switch, even during
/// a run, shows the same state in the new language.
/// Thread contract: the window's thread only. The run's events arrive as queued calls;
/// the window never waits for the run while the run waits for the window.
class TRecoveryController final : public QObject {
 public:
  enum class TButtonRole { Start, Cancel };

  explicit TRecoveryController(IRecoveryView& view);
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
  /// A filter box changed: the Recovery page says again which pictures are kept.
  void FilterChanged();
  /// The window wants to close. True when it may close now; otherwise the run is asked to
  /// stop, and the window is closed again once the run has wound down.
  bool RequestClose();
  /// The language changed: every text the controller shows is shown again in it. A fresh
  /// window keeps the pack's first texts.
  void LanguageChanged();

  /// The status label and the status bar show `english` translated (the update check too).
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
  /// A run exists: from its start until its last event.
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
  // The end of a run, as the status line and the result say it.
  static constexpr const char* TextSavedIn = "Pictures saved: %1, in %2";
  static constexpr const char* TextStoppedKept = "Stopped. Pictures kept: %1, in %2";
  static constexpr const char* TextFailedKept = "Recovery failed. Pictures kept: %1, in %2";
  static constexpr const char* TextNoneFound = "No pictures were found.";
  static constexpr const char* TextLeftOut = "Left out by the filter: %1";
  static constexpr const char* TextAlreadyThere = "Already in the folder, not saved again: %1";
  static constexpr const char* TextAdviceFilter =
      "A filter is on: only pictures from a camera or phone, or from an editing program, are kept. "
      "Turn it off on the Settings page and search again.";
  // Before a run: the filter is never silent.
  static constexpr const char* TextFilterCamera =
      "Only pictures from a camera or phone are kept \u2014 change this in Settings";
  static constexpr const char* TextFilterSoftware =
      "Only pictures from an editing program are kept \u2014 change this in Settings";
  static constexpr const char* TextFilterBoth =
      "Only pictures from a camera, a phone or an editing program are kept \u2014 change this in Settings";

 private:
  friend class TWindowRunObserver;

  void SetRole(TButtonRole role);
  // The run's events, on the window's thread.
  void RunStarted();
  void PictureSaved(const TPictureSavedEvent& picture);
  void ProgressChanged(const TProgressSnapshot& progress);
  void ShowNotice(const TRunNotice& notice);
  void RunFinished(const TRunReport& report);
  void DetachRun();
  // The run the window asks for: the user's choices and the window's services.
  TRunRequest RequestFor(const std::string& source, const std::filesystem::path& folder) const;
  // True while the bar follows the bytes searched: a run reading, not being cancelled.
  bool FollowsBytes() const;
  // Puts the run's bytes searched on the bar; gives them in percent of the volume.
  long double ShowBytesSearched();
  // The run's reason in the user's language, its advice (if any) as a paragraph of its own.
  QString ReasonText(const std::string& reason) const;
  // The status line and the result of the finished run, in the language in force.
  void ShowEndOfRun();
  QString EndLine() const;
  TRunResultView ResultView() const;
  void ShowFilterNotice();
  void SetStatusLine(std::function<QString()> line);

  IRecoveryView& View;
  TButtonRole Role = TButtonRole::Start;
  bool Running = false;
  long double Progress = 0;
  uint32_t Count = 0;
  QElapsedTimer StartTime;
  std::shared_ptr<TWindowRunObserver> RunObserver;
  std::unique_ptr<TRecovery> RecoveryThread;
  std::filesystem::path RunOutputFolder;
  uint8_t RunFilterMode = KeepEveryPicture;
  bool RunShutdown = false;
  bool Cancelling = false;
  bool NoticeShown = false;
  bool CloseWhenFinished = false;
  bool FolderNotOpened = false;
  std::string RunFailureReason;
  std::string RunSource;
  TRunReport FinishedReport;
  bool HaveFinishedRun = false;
  // What the status value and the status line show, as English wordings; empty while the
  // window still shows the language pack's first text.
  QString StatusWording;
  std::function<QString()> StatusLine;
  bool TimeLeftEstimating = false;
};

}  // namespace fennolux
