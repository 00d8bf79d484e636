// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace fennolux {

class TfrmMain;

/// The short help F1 shows; each wording doubles as a translation key. %1 is the recover
/// button's caption in the step that names it, the Settings page's title in the advice
/// that names it.
inline constexpr const char* TextHelpCaption = "How to get your pictures back";
inline constexpr const char* TextHelpStepDrive = "1. Select the drive where your pictures were lost.";
inline constexpr const char* TextHelpStepFind = "2. Press \"%1\".";
inline constexpr const char* TextHelpStepFolder = "3. Pick a folder on another drive for the pictures found.";
inline constexpr const char* TextHelpAdvice = "Good to know:";
inline constexpr const char* TextHelpStopUsing =
    "Stop using the card or drive until you are done: whatever is written to it can overwrite the pictures you want back.";
inline constexpr const char* TextHelpJpegOnly = "Only JPEG pictures are searched for.";
inline constexpr const char* TextHelpWholeDrive =
    "Search the whole drive rather than one of its partitions: it also finds pictures outside the partitions.";
inline constexpr const char* TextHelpFilter = "Too few pictures found? Check the filter on the \"%1\" page.";

/// The help's text in the language in force, with the window's captions filled in.
QString HelpText(const TfrmMain& form);

/// The window's keys: F1 shows the help, Ctrl+Q closes the window as its close button does
/// (a run is stopped and waited for), Enter presses the button that has the focus.
/// The window's thread only.
void InstallKeys(TfrmMain& form);

}  // namespace fennolux
