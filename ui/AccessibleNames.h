// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace fennolux {

class TfrmMain;

/// The names screen readers give controls that show no caption of their own; each
/// doubles as a translation key.
inline constexpr const char* TextLanguageSelector = "Language";
inline constexpr const char* TextSearchProgress = "Search progress";

/// Lets the window's combo boxes be named by their label (Qt on Linux names a combo box by
/// the entry it shows) and its value labels carry their value beside the caption that
/// names them. Installed once for the application, before the window's controls exist.
/// The window's thread only.
void InstallAccessibleNames();

/// A caption as a name: without the colon and blanks that end it on the window ("Status:").
QString CaptionAsName(const QString& caption);

/// Names every control of `form` that the caption beside it names, and those without one,
/// in the language in force: the drive box by its label (its buddy), the three values by
/// their captions, the language selector and the progress bar by their own wordings. Called
/// again after every change of language. The window's thread only.
void NameControls(TfrmMain& form);

}  // namespace fennolux
