// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string_view>

#include <QString>
#include <QStringList>

#include "common/StringTable.h"

class QTimer;
class QWidget;

namespace fennolux {

class IFileDialogs;
class IMessageBoxes;
class ISystemActions;
struct TWindowServices;

/// How a finished run went, as the window shows it beside the pictures; all translated.
struct TRunResultView {
  QString Headline;     ///< what happened, in one line
  QStringList Details;  ///< one line each: pictures saved and where, left out, already there, unreadable
  QString Folder;       ///< the folder to offer to open; empty when there is nothing to see
  QStringList Advice;   ///< what to try when nothing was found
};

/// What the recovery controller asks of the window: the user's choices, the texts it
/// shows, and the dialogs and desktop actions it uses. The controller writes no widget
/// itself, so the window is free to lay its controls out as it likes.
/// Thread contract: the window's thread only.
class IRecoveryView {
 public:
  virtual ~IRecoveryView() = default;

  // The user's choices.
  /// The source path of the selected drive item; empty when none is selected.
  virtual QString SelectedSource() const = 0;
  virtual bool CameraFilterChosen() const = 0;
  virtual bool SoftwareFilterChosen() const = 0;
  virtual bool ShutdownChosen() const = 0;

  // The language in force.
  virtual QString TranslateText(std::string_view english) const = 0;
  virtual TTranslate Translator() const = 0;

  // What the window shows of a run; every text arrives translated.
  virtual void ShowRecoverButton(const QString& caption, bool enabled) = 0;
  virtual bool RecoverButtonEnabled() const = 0;
  /// The status value beside "Status:".
  virtual void ShowStatus(const QString& text) = 0;
  /// The line in the status bar.
  virtual void ShowStatusLine(const QString& text) = 0;
  /// More about the status, shown on demand (a tooltip); empty for none.
  virtual void ShowStatusDetail(const QString& text) = 0;
  virtual void ShowCount(uint32_t pictures) = 0;
  virtual void ShowTimeLeft(const QString& text) = 0;
  /// The progress bar, 0 to 100.
  virtual void ShowProgress(int position) = 0;
  virtual int ShownProgress() const = 0;
  /// Says before a run which pictures the filter keeps; empty when every picture is kept.
  virtual void ShowFilterNotice(const QString& text) = 0;
  /// A run starts: the last run's pictures and result go.
  virtual void ClearRunResult() = 0;
  /// A picture the run saved, to show among the run's pictures, newest last.
  virtual void AddPicture(const QString& path) = 0;
  /// The result of the run that has just finished, or again in another language.
  virtual void ShowRunResult(const TRunResultView& result) = 0;
  /// The one-second ticker the remaining time and the update check share.
  virtual QTimer& Ticker() = 0;
  /// Closes the window through its normal close path (called once a run has wound down).
  virtual void CloseSoon() = 0;

  // The outside world.
  virtual QWidget* DialogParent() = 0;
  virtual IFileDialogs& Dialogs() = 0;
  virtual IMessageBoxes& MessageBoxes() = 0;
  virtual ISystemActions& SystemActions() = 0;
  virtual const TWindowServices& Services() const = 0;
};

}  // namespace fennolux
