// SPDX-License-Identifier: GPL-3.0-or-later
// The language packs on the window: choosing, loading and applying a language, the
// selector in the banner and the caption dump.
#include "ui/LanguageUnit.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTranslator>

#include "i18n/LanguagePacks.h"
#include "ui/AccessibleNames.h"
#include "ui/RecoveryControllerUnit.h"
#include "ui/uMainForm.h"

namespace fennolux {
namespace {

constexpr const char* DefaultFace = "Tahoma";
// Every entry of the selector is measured with the two East Asian names, the tallest text
// it will ever hold, so all entries get one height.
const QString SelectorMeasureText = QString::fromUtf8("中文日本語");

QString LineBreaks(const std::u16string& value) {
  return QString::fromStdU16String(value).replace("#13#", "\r\n");
}

const TIniEntry* FindEntry(const std::vector<TIniEntry>& entries, const QString& name) {
  if (name.isEmpty()) return nullptr;
  const std::u16string key = name.toStdU16String();
  for (const TIniEntry& entry : entries) {
    if (IniNamesEqual(entry.Name, key)) return &entry;
  }
  return nullptr;
}

// The tab control and index of a tab page; a page lives in the tab control's stack.
std::pair<QTabWidget*, int> TabOf(const QWidget* page) {
  const QWidget* stack = page->parentWidget();
  if (stack == nullptr || qobject_cast<const QStackedWidget*>(stack) == nullptr) return {nullptr, -1};
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  if (tabs == nullptr) return {nullptr, -1};
  const int index = tabs->indexOf(const_cast<QWidget*>(page));
  return {index >= 0 ? tabs : nullptr, index};
}

// The children that are controls, in the order the window holds them.
std::vector<QWidget*> ChildControls(QWidget* parent) {
  std::vector<QWidget*> controls;
  for (QObject* child : parent->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) controls.push_back(widget);
  }
  return controls;
}

QString AsciiUpper(QString text) {
  for (QChar& c : text) {
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
  }
  return text;
}

}  // namespace

QString LanguageNameOfLocale(const QString& localeName) {
  const QString name = localeName.section('.', 0, 0).section('@', 0, 0);
  if (name.isEmpty() || name == "C" || name == "POSIX") return {};
  const QLocale locale(name);
  if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage) return {};
  return QLocale::languageToString(locale.language());
}

QString GetSystemLanguageName() {
  // The order the C library itself follows for LC_MESSAGES.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LanguageNameOfLocale(QString::fromLocal8Bit(value));
  }
  return {};
}

std::filesystem::path DesktopFolder() {
  QProcess lookup;
  lookup.start("xdg-user-dir", {"DESKTOP"});  // started directly: no shell sees the arguments
  if (lookup.waitForFinished(3000) && lookup.exitStatus() == QProcess::NormalExit && lookup.exitCode() == 0) {
    const QString folder = QString::fromLocal8Bit(lookup.readAllStandardOutput()).trimmed();
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder)) return folder.toStdString();
  } else {
    lookup.kill();
    lookup.waitForFinished(1000);
  }
  return (QDir::homePath() + "/Desktop").toStdString();
}

bool FontInstalled(const QStringList& families, const QString& face) {
  return families.contains(face, Qt::CaseInsensitive);
}

QString ChoosePackFont(const TIniDocument& pack, const QStringList& families) {
  const QString font = QString::fromStdU16String(pack.ReadString(u"main", u"Font", u"Tahoma"));
  if (FontInstalled(families, font)) return font;
  const QString backup = QString::fromStdU16String(pack.ReadString(u"main", u"Backup", u"Tahoma"));
  if (FontInstalled(families, backup)) return backup;
  return DefaultFace;
}

QString ChooseSelectorFont(const QStringList& families) {
  for (const char* face : {"Segoe UI", "Arial Unicode MS"}) {
    if (FontInstalled(families, face)) return face;
  }
  return DefaultFace;
}

void ChangeFontSize(QFont& font, int points) {
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() + points);
    return;
  }
  // The window's fonts are sized in pixels; two points are 2.67 pixels at 96 dpi.
  const int pixels = static_cast<int>(std::lround(points * 96.0 / 72.0));
  font.setPixelSize(std::max(1, font.pixelSize() + pixels));
}

std::optional<QString> ControlCaption(const QWidget* control) {
  if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
  if (const auto [tabs, index] = TabOf(control); tabs != nullptr) return tabs->tabText(index);
  return std::nullopt;
}

bool SetControlCaption(QWidget* control, const QString& caption) {
  bool autoSized = false;
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(caption);
    autoSized = true;
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(caption);
    autoSized = qobject_cast<QCheckBox*>(control) != nullptr || qobject_cast<QRadioButton*>(control) != nullptr;
  } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(caption);
  } else if (const auto [tabs, index] = TabOf(control); tabs != nullptr) {
    tabs->setTabText(index, caption);
  } else {
    return false;
  }
  if (autoSized) {
    const QSize wanted = control->sizeHint();
    control->resize(std::max(wanted.width(), control->minimumWidth()), std::max(wanted.height(), control->minimumHeight()));
  }
  return true;
}

void ApplyLanguageTexts(QWidget* root, const std::vector<TIniEntry>& captions, const std::vector<TIniEntry>& hints,
                        const QString& uiFontName) {
  const std::vector<QWidget*> children = ChildControls(root);
  // Last to first, as the design's walk goes; a parent before its children, so a child
  // that follows its parent's font already has the new face and keeps its size.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    QWidget* child = *it;
    const QString name = child->objectName();
    if (const TIniEntry* hint = FindEntry(hints, name)) child->setToolTip(LineBreaks(hint->Value));
    if (const TIniEntry* caption = FindEntry(captions, name); caption != nullptr && ControlCaption(child)) {
      QFont font = child->font();
      const QString oldFace = font.family();
      font.setFamily(uiFontName);
      // Faces compared exactly: the sizes of the window were chosen for Tahoma, the other
      // faces of the packs look larger at one size.
      if (uiFontName != oldFace) ChangeFontSize(font, oldFace == DefaultFace ? 2 : -2);
      child->setFont(font);
      SetControlCaption(child, LineBreaks(caption->Value));
    }
    ApplyLanguageTexts(child, captions, hints, uiFontName);
  }
}

void DumpControlTexts(QWidget* root, TIniDocument& file) {
  const std::vector<QWidget*> children = ChildControls(root);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    QWidget* child = *it;
    const QString name = child->objectName();
    // Qt's own inner widgets (a tab control's bar and stack) are no controls of the window.
    if (!name.isEmpty() && !name.startsWith("qt_")) {
      if (!child->toolTip().isEmpty()) file.WriteString(u"hint", name.toStdU16String(), child->toolTip().toStdU16String());
      if (const auto caption = ControlCaption(child); caption && !caption->isEmpty()) {
        file.WriteString(u"Caption", name.toStdU16String(), caption->toStdU16String());
      }
    }
    DumpControlTexts(child, file);
  }
}

QSize TSelectorItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const int height = MeasureItem ? MeasureItem(index.row()) : QStyledItemDelegate::sizeHint(option, index).height();
  return {option.rect.width(), height};
}

void TSelectorItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (!DrawItem) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  painter->save();
  DrawItem(*painter, index.row(), option.rect, option);
  painter->restore();
}

// The window's handlers of the language step.

void TfrmMain::PrepareLanguageSelector() {
  UIFontName = ChooseSelectorFont(WindowServices.Language.FontFamilies());
  QFont font = cbb1->font();
  font.setFamily(UIFontName);
  if (UIFontName != DefaultFace) ChangeFontSize(font, 1);
  cbb1->setFont(font);
  SelectorItemHeight = 0;
  cbb1->setProperty("Tag", -1);
  auto* delegate = new TSelectorItemDelegate(cbb1);
  delegate->MeasureItem = [this](int index) { return cbb1MeasureItem(index); };
  delegate->DrawItem = [this](QPainter& painter, int index, const QRect& rect, const QStyleOptionViewItem& option) {
    cbb1DrawItem(painter, index, rect, option);
  };
  cbb1->setItemDelegate(delegate);
}

void TfrmMain::LoadLanguageList() {
  LanguageCodes = ParseLanguageList(ReadLanguageResource("LANGUAGES"));
  cbb1->setUpdatesEnabled(false);
  {
    const QSignalBlocker quiet(cbb1);
    cbb1->clear();
    for (const QString& code : LanguageCodes) {
      const TIniDocument pack = ParseLanguagePack(ReadLanguageResource(code));
      cbb1->addItem(QString::fromStdU16String(pack.ReadString(u"main", u"Name")), code);
    }
  }
  // An owner-drawn list measures each entry as it is added; so does this one.
  for (int i = 0; i < cbb1->count(); ++i) cbb1MeasureItem(i);
  cbb1->setUpdatesEnabled(true);
}

void TfrmMain::readLanguage() {
  const auto holds = [this](const QString& code) {
    return std::find(LanguageCodes.begin(), LanguageCodes.end(), code) != LanguageCodes.end();
  };
  QString code = AsciiUpper(QString::fromStdU16String(SettingsFile->ReadString(u"main", u"Language")));
  if (!holds(code)) code = AsciiUpper(WindowServices.Language.SystemLanguageName());
  if (!holds(code)) code = "ENGLISH";
  CurrentLanguage = code;
  {
    // Not a selection of the user's.
    const QSignalBlocker quiet(cbb1);
    const auto at = std::find(LanguageCodes.begin(), LanguageCodes.end(), code);
    cbb1->setCurrentIndex(at == LanguageCodes.end() ? -1 : static_cast<int>(at - LanguageCodes.begin()));
  }
  // Written at once, so the file names a language from the first start on. A failed write
  // is passed over: the language is in force all the same, and the next write tries again.
  SettingsFile->WriteString(u"main", u"Language", code.toStdU16String());
  SettingsFile->Save();

  const TIniDocument pack = ParseLanguagePack(ReadLanguageResource(code));
  StringTable.Replace(TStringTable(pack.ReadSection(u"strings")));
  const std::vector<TIniEntry> captions = pack.ReadSection(u"captions");
  const std::vector<TIniEntry> hints = pack.ReadSection(u"hints");
  UIFontName = ChoosePackFont(pack, WindowServices.Language.FontFamilies());
  ApplyLanguageTexts(this, captions, hints, UIFontName);
  UseQtOwnTexts(code);
  PlaceResultColumns();
  // The packs' captions are a fresh window's first texts; a state the window has reached
  // since (a run going, a result) is shown again in the new language.
  if (RecoveryController) RecoveryController->LanguageChanged();
  NameControls(*this);
}

void TfrmMain::UseQtOwnTexts(const QString& code) {
  // The buttons of a message box ("Cancel") and Qt's own file dialog are Qt's texts, not
  // the packs': Qt's translations of them come with the desktop (qt6-translations-l10n).
  static const std::pair<const char*, const char*> qtLocales[] = {
      {"GERMAN", "de"}, {"ITALIAN", "it"}, {"SPANISH", "es"}, {"PORTUGUESE", "pt_BR"}, {"JAPANESE", "ja"},
      {"CHINESE", "zh_CN"}};
  QtOwnTexts.reset();  // its destructor takes it off the application
  for (const auto& [pack, locale] : qtLocales) {
    if (code != pack) continue;
    auto translator = std::make_unique<QTranslator>();
    // Missing translations leave Qt's texts in English, as they were.
    if (translator->load(QString("qtbase_") + locale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get())) {
      QtOwnTexts = std::move(translator);
    }
  }
}

void TfrmMain::cbb1Select() {
  const int index = cbb1->currentIndex();
  if (cbb1->property("Tag").toInt() == -1 || index < 0 || index >= static_cast<int>(LanguageCodes.size())) return;
  SettingsFile->WriteString(u"main", u"Language", LanguageCodes[static_cast<size_t>(index)].toStdU16String());
  SettingsFile->Save();
  readLanguage();
}

int TfrmMain::cbb1MeasureItem(int /*index*/) {
  const QFontMetrics metrics(cbb1->font());
  const int height = metrics.size(Qt::TextSingleLine, SelectorMeasureText).height() + 4;
  if (height > SelectorItemHeight) SelectorItemHeight = height;
  cbb1->setFixedHeight(SelectorItemHeight);
  return height;
}

void TfrmMain::cbb1DrawItem(QPainter& painter, int index, const QRect& rect, const QStyleOptionViewItem& option) {
  painter.setFont(cbb1->font());
  const bool selected = option.state & QStyle::State_Selected;
  painter.fillRect(rect, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
  painter.setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  const QRect text = rect.adjusted(2, 2, 0, 0);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, cbb1->itemText(index));
}

std::filesystem::path TfrmMain::DumpFilePath() const {
  return WindowServices.Language.DesktopFolder() / "translate" / "dump.ini";
}

bool TfrmMain::DoDumpCaptions() {
  const std::filesystem::path path = DumpFilePath();
  TIniDocument dump;
  try {
    dump.LoadFromFile(path);  // entries already there stay unless written again
  } catch (const std::system_error&) {
    dump = TIniDocument();
  }
  DumpControlTexts(this, dump);
  try {
    std::filesystem::create_directories(path.parent_path());
    dump.SaveToFile(path);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace fennolux
