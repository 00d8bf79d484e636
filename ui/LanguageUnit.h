// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

#include "common/IniDocument.h"

class QFont;
class QWidget;

namespace fennolux {

/// What the language step uses of the outside world; an empty member means the real thing.
struct TLanguageServices {
  /// The installed screen fonts' family names (QFontDatabase::families).
  std::function<QStringList()> FontFamilies;
  /// The English name of the user's language (GetSystemLanguageName).
  std::function<QString()> SystemLanguageName;
  /// The user's desktop folder, where the caption dump goes (DesktopFolder).
  std::function<std::filesystem::path()> DesktopFolder;
};

/// The English name of the language of the user's locale, as QLocale names it ("German" for
/// de_DE.UTF-8): LC_ALL, else LC_MESSAGES, else LANG, the first one set and not empty.
/// Empty for C, POSIX, an unknown locale or none. Any thread.
QString GetSystemLanguageName();
/// The same for one locale name ("pt_BR.UTF-8", "ja_JP", "de_DE@euro").
QString LanguageNameOfLocale(const QString& localeName);

/// The user's desktop folder: what `xdg-user-dir DESKTOP` prints (run without a shell),
/// else ~/Desktop.
std::filesystem::path DesktopFolder();

/// Whether `face` is among `families`, without regard to letter case.
bool FontInstalled(const QStringList& families, const QString& face);
/// The face for a pack's translated controls: [main] "Font" (default "Tahoma") when
/// installed, else [main] "Backup" (default "Tahoma") when installed, else "Tahoma".
QString ChoosePackFont(const TIniDocument& pack, const QStringList& families);
/// The selector's face, one that shows every pack's name: "Segoe UI", else "Arial Unicode
/// MS", else "Tahoma", the first installed.
QString ChooseSelectorFont(const QStringList& families);

/// Changes a font's size by `points` (fonts sized in pixels by the same length at 96 dots
/// per inch, rounded).
void ChangeFontSize(QFont& font, int points);

/// The "Caption" of a control: the text of a label, button, check box or group box, and
/// for a page of a tab control its tab's title. Nothing for controls without one.
std::optional<QString> ControlCaption(const QWidget* control);
/// Sets a control's caption; labels and check boxes then take their text's size, as
/// auto-sized controls do (never below their minimum size). False when it has none.
bool SetControlCaption(QWidget* control, const QString& caption);

/// Puts a pack's captions and hints on every child of `root` whose object name they hold
/// (names without regard to case, first entry counts), from the last child to the first and
/// each child before its own children. A captioned control also gets `uiFontName`, two
/// points larger when it had "Tahoma" and two smaller when it had another face (unless the
/// face is already `uiFontName`). "#13#" in a value becomes a line break. The root itself
/// is not addressed. The window's thread only.
void ApplyLanguageTexts(QWidget* root, const std::vector<TIniEntry>& captions, const std::vector<TIniEntry>& hints,
                        const QString& uiFontName);

/// Writes every named child's non-empty hint under section "hint" and caption under
/// "Caption" of `file`, from the last child to the first, recursively, values as they stand.
void DumpControlTexts(QWidget* root, TIniDocument& file);

/// Draws the language selector's entries through the window's handlers: each entry's
/// height comes from `MeasureItem`, its picture from `DrawItem`.
class TSelectorItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  std::function<int(int index)> MeasureItem;
  std::function<void(QPainter& painter, int index, const QRect& rect, const QStyleOptionViewItem& option)> DrawItem;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace fennolux
