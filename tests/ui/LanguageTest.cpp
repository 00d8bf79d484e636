// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

#include "common/Format.h"
#include "engine/RunReport.h"
#include "i18n/LanguagePacks.h"
#include "tests/ui/WindowFixture.h"
#include "ui/LanguageUnit.h"
#include "ui/RecoveryControllerUnit.h"
#include "ui/WindowWordings.h"

namespace fennolux::test {
namespace {

// The pack codes in the order the LANGUAGES list holds them, which is also the selector's order
// (JAPANESE at index 5).
const std::vector<QString> Codes = {"ENGLISH", "GERMAN", "ITALIAN", "SPANISH", "PORTUGUESE", "JAPANESE", "CHINESE"};

// Going through QString lets expectations compare against UTF-8 literals such as "日本語".
std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// Names of a section as a set, and how often each occurs.
std::map<std::string, int> NameCounts(const TIniDocument& pack, std::u16string_view section) {
  std::map<std::string, int> counts;
  // Names are lowercased, so names differing only in case fall together; a count of 2 means the
  // name occurs twice.
  for (const TIniEntry& entry : pack.ReadSection(section)) ++counts[QString::fromStdU16String(entry.Name).toLower().toStdString()];
  return counts;
}

TIniDocument Pack(const QString& code) { return ParseLanguagePack(ReadLanguageResource(code)); }

TEST(LanguagePacks, TheListAndEveryPackAreCarriedInTheDesignsFormAndNameTheSameEntries) {
  const QByteArray list = ReadLanguageResource("LANGUAGES");
  // ParseLanguageList splits on CR LF, CR or LF and drops empty lines, as the four-letter case
  // below shows.
  EXPECT_FALSE(list.endsWith('\n'));
  EXPECT_EQ(ParseLanguageList(list), Codes);
  EXPECT_EQ(ParseLanguageList("A\r\nB\rC\n\nD"), (std::vector<QString>{"A", "B", "C", "D"}));

  // Each pack's own Name and Font; only the East Asian packs name a font.
  const std::map<QString, std::pair<const char*, const char*>> names = {
      {"ENGLISH", {"English", ""}},   {"GERMAN", {"Deutsch", ""}},         {"ITALIAN", {"Italiano", ""}},
      {"SPANISH", {"Español", ""}},   {"PORTUGUESE", {"Portuguese", ""}}, {"JAPANESE", {"日本語", "Segoe UI"}},
      {"CHINESE", {"中文", "Segoe UI"}}};
  const TIniDocument english = Pack("ENGLISH");
  for (const QString& code : Codes) {
    SCOPED_TRACE(code.toStdString());
    const QByteArray bytes = ReadLanguageResource(code);
    ASSERT_GT(bytes.size(), 4);
    // FF FE is the UTF-16LE byte order mark; the text below starts after it.
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    // CR LF and nothing else: no LF without its CR before it.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_EQ(text.count("\n"), text.count("\r\n"));
    // Together with the line above: every LF has a CR before it and every CR an LF after it.
    EXPECT_EQ(text.count("\r"), text.count("\r\n"));

    const TIniDocument pack = Pack(code);
    EXPECT_EQ(pack.Encoding(), TIniEncoding::Utf16LE);
    EXPECT_EQ(Utf8(pack.ReadString(u"main", u"Name")), names.at(code).first);
    EXPECT_EQ(Utf8(pack.ReadString(u"main", u"Font")), names.at(code).second);
    EXPECT_EQ(Utf8(pack.ReadString(u"main", u"Orientation")), "LTR");
    const bool eastAsian = code == "JAPANESE" || code == "CHINESE";
    // The East Asian packs hold this face under Backup, the others under yBackup.
    EXPECT_EQ(Utf8(pack.ReadString(u"main", eastAsian ? u"Backup" : u"yBackup")), "Arial Unicode MS");

    // The same controls and keys as the English pack, with the two differences the design has.
    std::map<std::string, int> captions = NameCounts(english, u"captions");
    // The German pack leaves out the status label's caption.
    if (code == "GERMAN") captions.erase("lblstatus");
    // The Chinese pack names btnShowChangelog twice.
    if (code == "CHINESE") captions["btnshowchangelog"] = 2;
    EXPECT_EQ(NameCounts(pack, u"captions"), captions);
    EXPECT_EQ(NameCounts(pack, u"hints"), NameCounts(english, u"hints"));
    EXPECT_EQ(NameCounts(pack, u"strings"), NameCounts(english, u"strings"));
    for (const TIniEntry& entry : pack.ReadSection(u"strings")) {
      // A wording filled in by code must keep its place for the filling.
      EXPECT_EQ(entry.Value.find(u"%1") != std::u16string::npos, entry.Name.find(u"%1") != std::u16string::npos)
          << Utf8(entry.Name);
      // An empty translation would blank the wording in the window.
      EXPECT_FALSE(entry.Value.empty()) << Utf8(entry.Name);
    }
    for (const TIniEntry& entry : pack.ReadSection(u"captions")) EXPECT_FALSE(entry.Value.empty()) << Utf8(entry.Name);
  }
  EXPECT_EQ(Utf8(english.ReadString(u"captions", u"TabSheet1")), "Recovery");
  // The English pack has 20 distinct caption names and 10 hint names, counted after lowercasing.
  EXPECT_EQ(NameCounts(english, u"captions").size(), 20u);
  EXPECT_EQ(NameCounts(english, u"hints").size(), 10u);
}

TEST(LanguagePacks, TheStringsAreExactlyTheWordingsTheCodePassesEachMappedToItselfInEnglish) {
  std::set<std::string> code;
  // Collected into sets, so a wording the code passes from several places counts once.
  for (const std::string_view wording : WindowWordings()) code.insert(std::string(wording));
  std::set<std::string> pack;
  for (const TIniEntry& entry : Pack("ENGLISH").ReadSection(u"strings")) {
    pack.insert(Utf8(entry.Name));
    // In English every key is its own translation.
    EXPECT_EQ(entry.Value, entry.Name);
  }
  // Keys the code never asks for (a typo) and wordings the pack lacks both show here.
  std::vector<std::string> onlyInPack, onlyInCode;
  // set_difference needs sorted ranges, which std::set gives.
  std::set_difference(pack.begin(), pack.end(), code.begin(), code.end(), std::back_inserter(onlyInPack));
  std::set_difference(code.begin(), code.end(), pack.begin(), pack.end(), std::back_inserter(onlyInCode));
  EXPECT_EQ(onlyInPack, std::vector<std::string>{});
  EXPECT_EQ(onlyInCode, std::vector<std::string>{});
}

TEST(LanguagePacks, TheEnglishWordingsWriteEveryShortenedNotWithItsApostrophe) {
  // The code's wordings are the packs' keys, so a slip here reaches every language.
  const QRegularExpression missing(R"(\b(can|don|won|isn|aren|doesn|didn|couldn|wasn|shouldn)t\b)",
                                   QRegularExpression::CaseInsensitiveOption);
  std::vector<QString> wordings;
  for (const std::string_view wording : WindowWordings()) wordings.push_back(QString::fromUtf8(wording.data(), wording.size()));
  const TIniDocument english = Pack("ENGLISH");
  // Strings are covered by WindowWordings already, since English maps each to itself; captions and
  // hints are added here.
  for (const std::u16string_view section : {u"captions", u"hints"}) {
    for (const TIniEntry& entry : english.ReadSection(section)) wordings.push_back(QString::fromStdU16String(entry.Value));
  }
  // The match needs the letters without a break, so "can't" passes and "cant" fails; \b keeps
  // words like "Canton" from matching.
  for (const QString& wording : wordings) EXPECT_FALSE(missing.match(wording).hasMatch()) << wording.toStdString();
}

// Each pack calls a thing by one word throughout; a wording that strays reads as another
// thing ("sin soporte" as "unsupported", "retten" beside "wiederherstellen" everywhere else).
TEST(LanguagePacks, EachPackNamesPicturesRecoveryAndTheSearchWithItsOwnWordsThroughout) {
  // Converts a constant's text into the key form and reads a freshly loaded pack on each call.
  const auto has = [](const char* code, std::u16string_view section, const char* name, const char* word) {
    const std::string value = Utf8(Pack(code).ReadString(section, QString(name).toStdU16String()));
    EXPECT_NE(value.find(word), std::string::npos) << code << " " << name << ": " << value;
  };
  // The output folder's dialog says pictures with the word of "Find my Pictures".
  const std::pair<const char*, const char*> pictures[] = {{"GERMAN", "Bilder"},  {"ITALIAN", "foto"},
                                                          {"SPANISH", "fotos"},  {"PORTUGUESE", "fotos"},
                                                          {"JAPANESE", "写真"}, {"CHINESE", "照片"}};
  for (const auto& [code, word] : pictures) {
    // Both the start text and the folder dialog's title must use the pack's word.
    for (const char* name : {TRecoveryController::TextStart, TRecoveryController::TextFolderTitle}) {
      has(code, u"strings", name, word);
    }
  }
  // The filter keeps pictures by what made them, as its hints say.
  has("GERMAN", u"captions", "GroupBox1", "erstellt mit");
  // The run is the search, as in the other packs (Suche, ricerca, búsqueda, busca).
  has("CHINESE", u"strings", TRunFailureWordings::Unexpected, "搜索");
  has("SPANISH", u"strings", "no media", "sin medio");

  // Words a pack does not use anywhere.
  const std::pair<const char*, const char*> strays[] = {
      {"GERMAN", "rett"}, {"SPANISH", "rescat"}, {"SPANISH", "soporte"}};
  // The strays are stems, matched without case in every value of the three sections, so each
  // inflection is caught.
  for (const auto& [code, stray] : strays) {
    const TIniDocument pack = Pack(code);
    for (const std::u16string_view section : {u"captions", u"hints", u"strings"}) {
      for (const TIniEntry& entry : pack.ReadSection(section)) {
        EXPECT_FALSE(QString::fromStdU16String(entry.Value).contains(stray, Qt::CaseInsensitive))
            << code << " " << Utf8(entry.Name) << ": " << Utf8(entry.Value);
      }
    }
  }
}

TEST(LanguagePacks, AWindowTitleEndsWithoutAFullStopAndEastAsianTextTakesTheFullWidthColon) {
  // A CJK or full-width character, an optional space, then an ASCII colon; a full-width colon is
  // not matched.
  const QRegularExpression halfWidthColon(QStringLiteral(R"([\x{3000}-\x{9FFF}\x{FF00}-\x{FFEF}] ?:)"));
  for (const QString& code : Codes) {
    SCOPED_TRACE(code.toStdString());
    const TIniDocument pack = Pack(code);
    // English keeps the code's wording, which is its key.
    if (code != "ENGLISH") {
      // Both the ASCII full stop and the ideographic one count.
      for (const char* title : {TRecoveryController::TextFolderTitle, TfrmMain::TextImageTitle}) {
        const QString value = QString::fromStdU16String(pack.ReadString(u"strings", QString(title).toStdU16String()));
        EXPECT_FALSE(value.endsWith('.') || value.endsWith(QString::fromUtf8("。"))) << value.toStdString();
      }
    }
    for (const std::u16string_view section : {u"captions", u"hints", u"strings"}) {
      for (const TIniEntry& entry : pack.ReadSection(section)) {
        const QString value = QString::fromStdU16String(entry.Value);
        EXPECT_FALSE(halfWidthColon.match(value).hasMatch()) << Utf8(entry.Name) << ": " << value.toStdString();
      }
    }
  }
}

TEST(LanguagePacks, TheUsersLanguageIsTheEnglishNameOfTheLocalesLanguage) {
  const std::pair<const char*, const char*> cases[] = {
      {"de_DE.UTF-8", "German"},   {"pt_BR.UTF-8", "Portuguese"}, {"zh_CN.UTF-8", "Chinese"}, {"ja_JP", "Japanese"},
      {"it_IT@euro", "Italian"},   {"es", "Spanish"},             {"fr_FR.UTF-8", "French"},  {"C", ""},
      {"POSIX", ""},               {"C.UTF-8", ""},               {"", ""},                   {"xx_YY", ""}};
  // The language part is taken before any _, . or @; "C", "POSIX", empty and unknown locales give
  // an empty name, while French is known though it has no pack.
  for (const auto& [locale, name] : cases) EXPECT_EQ(LanguageNameOfLocale(locale), name) << locale;

  // LC_ALL before LC_MESSAGES before LANG, each only when set and not empty.
  const auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    // Whether the variable was set is kept apart from its value, so unset and empty are each
    // restored as they were.
    return std::pair<std::string, bool>(value ? value : "", value != nullptr);
  };
  const auto saved = std::map<std::string, std::pair<std::string, bool>>{
      {"LC_ALL", keep("LC_ALL")}, {"LC_MESSAGES", keep("LC_MESSAGES")}, {"LANG", keep("LANG")}};
  // LC_ALL is set but empty, so it is skipped.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  // LC_MESSAGES wins over LANG.
  EXPECT_EQ(GetSystemLanguageName(), "Italian");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(GetSystemLanguageName(), "German");
  // A non-empty LC_ALL wins over both.
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(GetSystemLanguageName(), "Japanese");
  for (const auto& [name, value] : saved) {
    if (value.second) setenv(name.c_str(), value.first.c_str(), 1);
    else unsetenv(name.c_str());
  }
}

TEST(LanguagePacks, TheFontIsThePacksFirstInstalledChoiceComparedWithoutCaseElseTahoma) {
  struct TCase {
    const char* Code;
    QStringList Families;
    const char* Face;
  };
  // A family matched without case gives the pack's spelling ("segoe ui" to "Segoe UI"); the
  // Chinese pack falls back to Arial Unicode MS, while German and English get Tahoma even with
  // Segoe UI installed.
  const TCase cases[] = {
      {"JAPANESE", {"DejaVu Sans", "Segoe UI", "Arial Unicode MS"}, "Segoe UI"},
      {"CHINESE", {"segoe ui"}, "Segoe UI"},
      {"CHINESE", {"Arial Unicode MS"}, "Arial Unicode MS"},
      {"JAPANESE", {"DejaVu Sans"}, "Tahoma"},
      {"GERMAN", {"Segoe UI", "Tahoma"}, "Tahoma"},
      {"ENGLISH", {}, "Tahoma"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ChoosePackFont(Pack(c.Code), c.Families), c.Face) << c.Code;
  // Segoe UI wins over Arial Unicode MS whatever their order in the list.
  EXPECT_EQ(ChooseSelectorFont({"arial unicode ms", "Segoe UI"}), "Segoe UI");
  EXPECT_EQ(ChooseSelectorFont({"ARIAL UNICODE MS"}), "Arial Unicode MS");
  EXPECT_EQ(ChooseSelectorFont({"DejaVu Sans"}), "Tahoma");
}

// A small tree of controls, for the walk on its own.
TEST(ApplyLanguageTexts, PutsCaptionsHintsAndFontsOnNamedControlsOnlyWithLineBreaksAndEmptyValues) {
  QWidget root;
  root.setObjectName("root");
  QFont tahoma("Tahoma");
  tahoma.setPixelSize(11);
  // Children inherit this 11-pixel Tahoma, the base from which the size change below is measured.
  root.setFont(tahoma);
  auto* group = new QGroupBox("Group", &root);
  group->setObjectName("grp");
  auto* inside = new QCheckBox("Inside", group);
  inside->setObjectName("chkInside");
  auto* twoLines = new QLabel("One line", &root);
  twoLines->setObjectName("lblTwo");
  auto* cleared = new QPushButton("Caption", &root);
  cleared->setObjectName("btnCleared");
  cleared->setToolTip("Old hint");
  auto* untouched = new QLabel("Mine", &root);
  untouched->setObjectName("lblUntouched");
  untouched->setToolTip("My hint");
  auto* hintOnly = new QLabel("Hint only", &root);
  hintOnly->setObjectName("lblHintOnly");

  // Names match without case, but the root is never renamed; #13# becomes CR LF; for btnCleared
  // the first entry, the empty one, is applied and the later duplicate is not.
  const std::vector<TIniEntry> captions = {
      {u"ROOT", u"not the root"}, {u"GRP", u"Gruppe"}, {u"chkinside", u"Drinnen"}, {u"lblTwo", u"eins#13#zwei"},
      {u"btnCleared", u""},       {u"btnCleared", u"second entry"}};
  const std::vector<TIniEntry> hints = {{u"btnCleared", u""}, {u"lblHintOnly", u"a#13#b"}};
  ApplyLanguageTexts(&root, captions, hints, "Segoe UI");

  // The root kept its empty title even though ROOT names it.
  EXPECT_EQ(root.windowTitle(), "");
  EXPECT_EQ(group->title(), "Gruppe");
  EXPECT_EQ(inside->text(), "Drinnen");
  EXPECT_EQ(twoLines->text(), "eins\r\nzwei");
  EXPECT_GT(twoLines->height(), QFontMetrics(twoLines->font()).height());  // it took both lines' height
  EXPECT_EQ(cleared->text(), "");
  EXPECT_EQ(cleared->toolTip(), "");
  // A control absent from the captions keeps its text, hint and face.
  EXPECT_EQ(untouched->text(), "Mine");
  EXPECT_EQ(untouched->toolTip(), "My hint");
  EXPECT_EQ(untouched->font().family(), "Tahoma");
  EXPECT_EQ(hintOnly->toolTip(), "a\r\nb");
  EXPECT_EQ(hintOnly->font().family(), "Tahoma");  // a hint alone leaves the font
  // Tahoma to another face: two points larger (11 px + 3); the check box follows its group's
  // new face and so keeps the group's size instead of growing twice.
  EXPECT_EQ(group->font().family(), "Segoe UI");
  EXPECT_EQ(group->font().pixelSize(), 14);
  EXPECT_EQ(inside->font().family(), "Segoe UI");
  EXPECT_EQ(inside->font().pixelSize(), 14);
  EXPECT_EQ(twoLines->font().pixelSize(), 14);

  // And back: two points smaller, only where the face changes.
  ApplyLanguageTexts(&root, captions, hints, "Tahoma");
  EXPECT_EQ(group->font().family(), "Tahoma");
  EXPECT_EQ(group->font().pixelSize(), 11);
  EXPECT_EQ(inside->font().pixelSize(), 11);
  // Tahoma a second time changes nothing: the size shrinks only when the face itself changes.
  ApplyLanguageTexts(&root, captions, hints, "Tahoma");
  EXPECT_EQ(group->font().pixelSize(), 11);
}

class Languages : public WindowTest {
 protected:
  void WriteStored(const char* code) {
    // A plain INI that the window reads at start.
    std::ofstream(Work / "settings.ini") << "[main]\nLanguage=" << code << "\n";
  }
  std::string Stored() const {
    TIniDocument settings;
    settings.LoadFromFile(Work / "settings.ini");
    return Utf8(settings.ReadString(u"main", u"Language"));
  }
  void Pick(const QString& code) {
    // ASSERT_NE leaves only Pick on failure; the test goes on.
    const auto at = std::find(Form->LanguageCodes.begin(), Form->LanguageCodes.end(), code);
    ASSERT_NE(at, Form->LanguageCodes.end());
    Form->cbb1->setCurrentIndex(static_cast<int>(at - Form->LanguageCodes.begin()));
    // Calls the selection handler directly, as a user's pick would.
    Form->cbb1Select();
  }
  // Every control the English pack gives a caption, with its face and size.
  std::map<QString, std::pair<QString, int>> CaptionedFonts() const {
    std::map<QString, std::pair<QString, int>> fonts;
    for (const TIniEntry& entry : Pack("ENGLISH").ReadSection(u"captions")) {
      const QString name = QString::fromStdU16String(entry.Name);
      // Captioned names with no control in the window are skipped.
      if (const QWidget* control = Form->findChild<QWidget*>(name)) {
        fonts[name] = {control->font().family(), control->font().pixelSize()};
      }
    }
    return fonts;
  }
};

TEST_F(Languages, TheChoiceComesFromTheSettingsThenTheUsersLanguageThenEnglishAndIsWrittenBack) {
  struct TCase {
    const char* Stored;  // nullptr: no settings file
    const char* System;
    const char* Language;
    const char* Label6;
  };
  // The stored value matches a code without case; "Deutsch" is a pack's Name, not a code, so the
  // system language decides, and "French", having no pack, ends in English.
  const TCase cases[] = {
      {nullptr, "German", "GERMAN", "Gefundene Bilder:"},
      {nullptr, "French", "ENGLISH", "Pictures found:"},
      {nullptr, "", "ENGLISH", "Pictures found:"},
      {"german", "", "GERMAN", "Gefundene Bilder:"},
      {"Deutsch", "Japanese", "JAPANESE", "見つかった写真："},
      {"Deutsch", "", "ENGLISH", "Pictures found:"},
      {"chinese", "German", "CHINESE", "找到的照片："},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Stored ? c.Stored : "(no file)") + " / " + c.System);
    // Removed first so an earlier case's file cannot carry over.
    std::filesystem::remove(Work / "settings.ini");
    if (c.Stored != nullptr) WriteStored(c.Stored);
    const QString system = c.System;
    Services.Language.SystemLanguageName = [system] { return system; };
    // A new window per case, so the choice is made at start-up each time.
    Form = std::make_unique<TfrmMain>(Services);
    EXPECT_EQ(Form->CurrentLanguage, c.Language);
    EXPECT_EQ(Form->LanguageCodes[static_cast<size_t>(Form->cbb1->currentIndex())], c.Language);
    // On disk at once, before the window is gone.
    EXPECT_EQ(Stored(), c.Language);
    EXPECT_EQ(Form->Label6->text(), QString::fromUtf8(c.Label6));
    // The window goes before the next case installs its own.
    Form.reset();
  }
}

TEST_F(Languages, ASwitchTranslatesCaptionsHintsAndRunTimeTextsAtOnceAndIsRemembered) {
  MakeWindow();
  EXPECT_EQ(Form->cbb1->count(), 7);
  EXPECT_EQ(Form->cbb1->itemText(5), QString::fromUtf8("日本語"));
  // Keys match without case: "cancel" finds the English "Cancel".
  EXPECT_EQ(Form->TranslateText("cancel"), "Cancel");
  EXPECT_EQ(Form->lblStatus->text().toStdString(), "Already up to date");

  Pick("GERMAN");
  EXPECT_EQ(Form->CurrentLanguage, "GERMAN");
  EXPECT_EQ(Stored(), "GERMAN");
  EXPECT_EQ(Form->TranslateText("cancel"), "Abbrechen");
  // Text not in the pack comes back unchanged.
  EXPECT_EQ(Form->TranslateText("Not a wording of the packs"), "Not a wording of the packs");
  EXPECT_EQ(Form->PageControl1->tabText(0), "Wiederherstellung");
  EXPECT_EQ(Form->btnRecover->toolTip(), "Wiederherstellung starten");
  EXPECT_EQ(Form->chkCam->text(), "einer Kamera / einem Handy");
  // The German pack does not name the status label: it keeps the English pack's text.
  EXPECT_EQ(Form->lblStatus->text().toStdString(), "Already up to date");
  // The result column moves right of the longest label.
  EXPECT_GE(Form->pnl3->x(), Form->Label3->x() + Form->Label3->width());
  // A failure reason reaches the window filled in; the translation gets the same filling.
  EXPECT_EQ(Form->TranslateText(FillIn(TRunFailureWordings::ReadFailed, "read: Input/output error")).toStdString(),
            "Das Lesen des Laufwerks ist fehlgeschlagen (read: Input/output error). Prüfen Sie das Laufwerk und starten "
            "Sie erneut; die bisher gespeicherten Bilder bleiben erhalten.");
}

TEST_F(Languages, EnglishThenChineseThenEnglishLeavesEveryCaptionedControlWithItsFirstFaceAndSize) {
  // With Segoe UI installed the Chinese pack takes it instead of Tahoma.
  Services.Language.FontFamilies = [] { return QStringList{"DejaVu Sans", "Segoe UI"}; };
  MakeWindow();
  const auto before = CaptionedFonts();
  // At least 15 of the 20 captioned names must be real controls, or the loops below would prove
  // little.
  ASSERT_GE(before.size(), 15u);
  Pick("CHINESE");
  for (const auto& [name, font] : CaptionedFonts()) {
    EXPECT_EQ(font.first, "Segoe UI") << name.toStdString();
    // The same three-pixel growth as the unit test, from 11 to 14.
    EXPECT_EQ(font.second, before.at(name).second + 3) << name.toStdString();
  }
  Pick("ENGLISH");
  // Switching back restores every face and size exactly.
  EXPECT_EQ(CaptionedFonts(), before);
}

TEST_F(Languages, QtsOwnTextsSuchAsAMessageBoxsCancelFollowTheChosenLanguage) {
  // Qt's own wording under the QPlatformTheme context, which the installed translation answers.
  const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(); };
  MakeWindow();
  EXPECT_EQ(cancel(), "Cancel");
  Pick("GERMAN");
  EXPECT_EQ(cancel(), "Abbrechen");
  Pick("JAPANESE");
  EXPECT_EQ(cancel(), "キャンセル");
  Pick("ENGLISH");
  EXPECT_EQ(cancel(), "Cancel");
  // A window gone takes its translation with it.
  Pick("SPANISH");
  EXPECT_EQ(cancel(), "Cancelar");
  Form.reset();
  // Destroying the window removes its translator, and Qt's text returns to English.
  EXPECT_EQ(cancel(), "Cancel");
}

TEST_F(Languages, GermanKeepsTheStatusLabelsTextAndFontFromTheLanguageBefore) {
  // Segoe UI is installed, so the Chinese pack changes the face.
  Services.Language.FontFamilies = [] { return QStringList{"Segoe UI"}; };
  MakeWindow();
  Pick("CHINESE");
  const QString text = Form->lblStatus->text();
  const QFont font = Form->lblStatus->font();
  EXPECT_EQ(text, QString::fromUtf8("已是最新版本"));
  Pick("GERMAN");
  EXPECT_EQ(Form->lblStatus->text(), text);
  EXPECT_EQ(Form->lblStatus->font(), font);
  // Other captioned controls return to Tahoma for German; only lblStatus keeps the Chinese face.
  EXPECT_EQ(Form->Label5->font().family(), "Tahoma");
}

TEST_F(Languages, TheSelectorsEntriesShareOneHeightAndASelectionWhileItsTagIsMinusOneIsIgnored) {
  MakeWindow();
  // The height of both East Asian names set together plus 4, so every entry, Latin ones included,
  // gets the same height.
  const int expected = QFontMetrics(Form->cbb1->font()).size(Qt::TextSingleLine, QString::fromUtf8("中文日本語")).height() + 4;
  QStyleOptionViewItem option;
  for (int i = 0; i < Form->cbb1->count(); ++i) {
    const QModelIndex index = Form->cbb1->model()->index(i, 0);
    EXPECT_EQ(Form->cbb1->itemDelegate()->sizeHint(option, index).height(), expected) << i;
  }
  EXPECT_EQ(Form->SelectorItemHeight, expected);
  EXPECT_EQ(Form->cbb1->height(), expected);
  EXPECT_EQ(Form->cbb1->property("Tag").toInt(), 0);

  // While the tag is -1 a pick changes neither the language nor the stored setting.
  Form->cbb1->setProperty("Tag", -1);
  Pick("ITALIAN");
  EXPECT_EQ(Form->CurrentLanguage, "ENGLISH");
  EXPECT_EQ(Stored(), "ENGLISH");
  Form->cbb1->setProperty("Tag", 0);
  // With the tag back at 0 the same pick goes through.
  Pick("ITALIAN");
  EXPECT_EQ(Form->CurrentLanguage, "ITALIAN");
  EXPECT_EQ(Form->btnRecover->text(), "Trova le mie foto");
}

TEST_F(Languages, TheHiddenDumpButtonWritesEveryCaptionAndHintAndKeepsWhatTheFileHeld) {
  MakeWindow();
  const std::filesystem::path dump = Work / "Desktop" / "translate" / "dump.ini";
  std::filesystem::create_directories(dump.parent_path());
  // A file filled beforehand: a key the window lacks must survive and an existing one must be
  // overwritten.
  std::ofstream(dump) << "[Caption]\nOldControl=kept\nbtnRecover=overwritten\n";
  Form->btn2->click();
  TIniDocument written;
  ASSERT_TRUE(written.LoadFromFile(dump));
  EXPECT_EQ(Utf8(written.ReadString(u"Caption", u"OldControl")), "kept");
  EXPECT_EQ(Utf8(written.ReadString(u"Caption", u"btnRecover")), "Find my Pictures");
  EXPECT_EQ(Utf8(written.ReadString(u"Caption", u"TabSheet1")), "Recovery");
  EXPECT_EQ(Utf8(written.ReadString(u"hint", u"btnRecover")), "Start recovery");
  EXPECT_EQ(Utf8(written.ReadString(u"hint", u"cbbRecoverDrive")), "Select a drive to recover");
  // The dump writes Caption and hint sections, not the packs' captions section.
  EXPECT_FALSE(written.SectionExists(u"captions"));
  for (const TIniEntry& entry : written.ReadSection(u"Caption")) EXPECT_FALSE(entry.Value.empty());
}

// Each caption fits its control at the design's sizes in every language, measured with the
// control's own font: also with the larger East Asian face where "Segoe UI" is installed.
TEST_F(Languages, EveryCaptionFitsItsControlInEveryLanguage) {
  // Once with the system's families only and once with Segoe UI added, which enlarges the East
  // Asian faces.
  for (const bool segoe : {false, true}) {
    Services.Language.FontFamilies = [segoe] {
      QStringList families = QFontDatabase::families();
      if (segoe) families << "Segoe UI";
      return families;
    };
    Form = std::make_unique<TfrmMain>(Services);
    Form->show();
    for (const QString& code : Codes) {
      Pick(code);
      SCOPED_TRACE(code.toStdString() + (segoe ? " with Segoe UI" : ""));
      const auto check = [&](QWidget* control, const QString& text, int extra, int room) {
        // The text's advance plus the control's fixed extra must fit the room it has.
        const int needed = QFontMetrics(control->font()).horizontalAdvance(text) + extra;
        EXPECT_LE(needed, room) << control->objectName().toStdString() << ": " << text.toStdString();
      };
      const QStyle* style = Form->style();
      // A check box's text starts after its indicator and the spacing beside it.
      const int box = style->pixelMetric(QStyle::PM_IndicatorWidth) + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
      // Banner: the subtitle ends before the selector.
      check(Form->Label13, Form->Label13->text(), 0, Form->cbb1->x() - Form->Label13->x());
      // Page headers and the labels of the Recovery page run to their page's edge.
      for (QLabel* label : {Form->Label11, Form->Label12, Form->Label4, Form->Label7, Form->Label9}) {
        check(label, label->text(), 0, label->parentWidget()->width() - label->x());
      }
      // The result labels and values share pnl2: labels, then the 88-pixel values.
      for (QLabel* label : {Form->Label6, Form->Label3, Form->Label5}) check(label, label->text(), 4 + 88, 591 - label->x());
      check(Form->lblStatus, Form->lblStatus->text(), 0, 591 - Form->pnl3->x());
      // The remaining time's cell stays 88 pixels wide, also for its first text.
      check(Form->lblElapsedTime, Form->TranslateText(TRecoveryController::TextEstimating), 0, Form->lblElapsedTime->width());
      // Buttons and check boxes.
      for (const QString& text : {Form->btnRecover->text(), Form->TranslateText("Cancel")}) {
        check(Form->btnRecover, text, 12, Form->btnRecover->width());
      }
      check(Form->chkShutdown, Form->chkShutdown->text(), box, Form->TabSheet1->width() - Form->chkShutdown->x());
      for (QCheckBox* option : {Form->chkCam, Form->chkApp}) check(option, option->text(), box, Form->GroupBox1->width() - option->x() - 4);
      check(Form->GroupBox1, Form->GroupBox1->title(), 16, Form->GroupBox1->width());
      // The three tabs together within the page control.
      EXPECT_LE(Form->PageControl1->tabBar()->sizeHint().width(), Form->PageControl1->width());
    }
    // The window goes before the next pass builds one with other font families.
    Form.reset();
  }
}

}  // namespace
}  // namespace fennolux::test
