// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowWordings.h"

#include "common/Format.h"
#include "engine/Recovery.h"
#include "engine/RunChecks.h"
#include "engine/RunReport.h"
#include "platform/DeviceAccessUnit.h"
#include "platform/DriveListUnit.h"
#include "platform/SettingsUnit.h"
#include "ui/AccessibleNames.h"
#include "ui/HelpText.h"
#include "ui/RecoveryControllerUnit.h"
#include "ui/uMainForm.h"
#include "updater/UpdaterThreadUnit.h"

namespace fennolux {

const std::vector<std::string_view>& WindowWordings() {
  static const std::vector<std::string_view> wordings = [] {
    std::vector<std::string_view> all = {
        // The update status. The updater hands these over from its own thread.
        TUpdaterThread::TextNoInternet, TUpdaterThread::TextChecking, TUpdaterThread::TextRestarting,
        TUpdaterThread::TextUpToDate, TUpdaterThread::TextUpdating, TUpdaterThread::TextCompleted,
        TUpdaterThread::TextAvailable, TUpdaterThread::TextBadSignature, TUpdaterThread::TextBadList,
        TUpdaterThread::TextFailed,
        // A run's status and notices.
        TRecovery::TextNoticeCaption, TRecovery::TextCantRead, TRecovery::TextNoDisk,
        // The start button, the estimate and the output folder.
        TRecoveryController::TextFolderTitle, TRecoveryController::TextSameDrive, TRecoveryController::TextSameDriveWhy,
        TRecoveryController::TextStart, TRecoveryController::TextCancel, TRecoveryController::TextEstimating,
        TRecoveryController::TextAborting, TRecoveryController::TextUnreadable, TRecoveryController::TextPowerOffRefused,
        TRecoveryController::TextFolderNotOpened,
        // The end of a run and its result; the filter before a run.
        TRecoveryController::TextSavedIn, TRecoveryController::TextStoppedKept, TRecoveryController::TextFailedKept,
        TRecoveryController::TextNoneFound, TRecoveryController::TextLeftOut, TRecoveryController::TextAlreadyThere,
        TRecoveryController::TextAdviceFilter, TRecoveryController::TextFilterCamera,
        TRecoveryController::TextFilterSoftware, TRecoveryController::TextFilterBoth, TfrmMain::TextOpenFolder,
        // The window's own.
        TfrmMain::TextImageItem, TfrmMain::TextImageTitle, TfrmMain::TextReady, TfrmMain::TextDiskImages,
        TfrmMain::TextAllFiles, TextSettingsNotSaved,
        // Failure reasons with their advice.
        TRunFailureWordings::DriveRemoved, TRunFailureWordings::DriveUnreadable, TRunFailureWordings::ReadFailed,
        TRunFailureWordings::OutputFull, TRunFailureWordings::OutputDenied, TRunFailureWordings::OutputReadOnly,
        TRunFailureWordings::OutputGone, TRunFailureWordings::OutputRemoved, TRunFailureWordings::OutputWriteFailed,
        TRunFailureWordings::OutOfMemory, TRunFailureWordings::Unexpected, TextSystemSays,
        // Access to drives through the desktop's disk service.
        TextNoDeviceService, TextDeviceAccessRefused, TextDeviceAccessCannotAsk, TextDeviceUnknown,
        TextDeviceServiceFailed, TextDeviceServiceSays, TextDeviceServiceGaveWritable,
        // The drive box.
        TextCdDrive, TextRemovableDisk, TextLocalDisk, TextNoMedia, TextSystemDisk, TextNeedsPassword,
        // Names for screen readers, and the help F1 shows.
        TextLanguageSelector, TextSearchProgress, TextHelpCaption, TextHelpStepDrive, TextHelpStepFind,
        TextHelpStepFolder, TextHelpAdvice, TextHelpStopUsing, TextHelpJpegOnly, TextHelpWholeDrive, TextHelpFilter,
        // Sizes below a KiB, in the drive box and the unreadable-area notice.
        TextBytes, TextOneByte};
    for (const TRunStatus status : {TRunStatus::Recovering, TRunStatus::Completed, TRunStatus::Aborted, TRunStatus::Failed}) {
      all.push_back(RunStatusText(status));
    }
    for (const TInputProblem problem :
         {TInputProblem::SourceMissing, TInputProblem::SourceIsFolder, TInputProblem::SourceNotReadable,
          TInputProblem::SourceNotADrive, TInputProblem::OutputMissing, TInputProblem::OutputNotFolder,
          TInputProblem::OutputNotWritable, TInputProblem::OutputOnSource, TInputProblem::OutputDriveUnknown}) {
      all.push_back(InputProblemWording(problem));
    }
    return all;
  }();
  return wordings;
}

}  // namespace fennolux
