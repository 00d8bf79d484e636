// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the user sees and hears it: readable under any desktop palette, sized for
// the screen, named for screen readers and worked from the keyboard.
#include <algorithm>
#include <cmath>
#include <map>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>

#include "tests/ui/WindowFixture.h"
#include "ui/AccessibleNames.h"
#include "ui/RecoveryControllerUnit.h"
#include "ui/WindowGeometry.h"

namespace fennolux::test {
namespace {

// WCAG's relative luminance and contrast ratio.
double Luminance(const QColor& colour) {
  // Each 8-bit channel is scaled to 0..1 and turned into linear light: small values are divided by
  // 12.92 and the rest go through the 2.4 power curve, so 0 gives 0.0 and 255 gives 1.0.
  const auto channel = [](double value) {
    value /= 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so white has luminance 1.0 and black 0.0; green weighs most.
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

// The ratio does not depend on argument order, since the lighter luminance always goes on top. It
// runs from 1.0 for equal colours to 21.0 for white on black (1.05 / 0.05). For example, white on
// the dark palette's window grey 53 is about 1.05 / (0.036 + 0.05), roughly 12.3.
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a piece of the screen shows: its most common colour is the background, and the
// pixel that stands out most from it is the text (anti-aliased glyphs have full-colour
// stems). 1.0 when nothing stands out: no text to be seen.
double SeenContrast(const QImage& picture, const QRect& area) {
  // Counts every exact ARGB value. The map is ordered by value, so its first entry is the lowest
  // QRgb.
  std::map<QRgb, int> counts;
  // The area is clipped to the image. A widget partly outside the grab counts only its visible
  // pixels, and one fully outside leaves counts empty, giving 1.0.
  const QRect inside = area.intersected(picture.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[picture.pixel(x, y)];
  }
  if (counts.empty()) return 1.0;
  // Picks the most common colour. Only a strictly larger count replaces the current choice, so on
  // a tie the lower QRgb stays; counts[background] always looks up a key already present.
  QRgb background = counts.begin()->first;
  for (const auto& [colour, count] : counts) {
    if (count > counts[background]) background = colour;
  }
  double best = 1.0;
  // Every distinct colour is compared with the background, including the background itself at 1.0.
  // A single strongly contrasting pixel is therefore enough to pass.
  for (const auto& [colour, count] : counts) best = std::max(best, Contrast(QColor(colour), QColor(background)));
  return best;
}

// The colour a widget stands on: its own or the nearest ancestor's that paints its background.
QColor Backdrop(const QWidget* widget) {
  // The walk ends at a parentless widget, which Qt treats as a window. So for any non-null widget
  // the loop returns a palette colour, and the white fallback only answers a null widget.
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (at->autoFillBackground() || at->isWindow()) return at->palette().color(at->backgroundRole());
  }
  return Qt::white;
}

// A desktop in dark colours, as a dark theme sets them.
QPalette DarkPalette() {
  QPalette dark;
  // The same colours go into all three colour groups, so inactive and disabled widgets get the
  // same dark values. Roles not set here keep QPalette's defaults.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    dark.setColor(group, QPalette::Window, QColor(53, 53, 53));
    dark.setColor(group, QPalette::WindowText, Qt::white);
    dark.setColor(group, QPalette::Base, QColor(35, 35, 35));
    dark.setColor(group, QPalette::AlternateBase, QColor(53, 53, 53));
    dark.setColor(group, QPalette::Text, Qt::white);
    dark.setColor(group, QPalette::Button, QColor(53, 53, 53));
    dark.setColor(group, QPalette::ButtonText, Qt::white);
    dark.setColor(group, QPalette::ToolTipBase, QColor(25, 25, 25));
    dark.setColor(group, QPalette::ToolTipText, Qt::white);
    dark.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(group, QPalette::HighlightedText, Qt::black);
    dark.setColor(group, QPalette::Light, QColor(80, 80, 80));
    dark.setColor(group, QPalette::Mid, QColor(40, 40, 40));
    dark.setColor(group, QPalette::Dark, QColor(20, 20, 20));
  }
  return dark;
}

// Draws a combo box's open list as a menu, as the desktop's styles do (qt6ct's, GTK's).
class TMenuListStyle final : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of the Fusion style passed in and forwards to it every hint not
  // overridden below.
  TMenuListStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* answer) const override {
    // A non-zero SH_ComboBox_Popup makes QComboBox use its popup-menu presentation for the open
    // list; every other hint is answered by Fusion.
    if (hint == SH_ComboBox_Popup) return 1;
    return QProxyStyle::styleHint(hint, option, widget, answer);
  }
};

class Look : public WindowTest {
 protected:
  // Records the application-wide palette and style name, because the tests change both for the
  // whole application.
  void SetUp() override {
    WindowTest::SetUp();
    DesktopPalette = QApplication::palette();
    DesktopStyle = QApplication::style()->name();
  }
  // Restores them after the base teardown, so the next test starts from the desktop's look. The
  // style is recreated from its name through QStyleFactory.
  void TearDown() override {
    WindowTest::TearDown();
    QApplication::setStyle(DesktopStyle);
    QApplication::setPalette(DesktopPalette);
  }

  // Every visible text of the current page and of the window around it against what it
  // stands on, both in the palette roles the widgets paint with and in the pixels.
  void CheckEveryTextIsReadable(const std::string& where) {
    Form->grab();  // lays out and lets the status panel take its width
    // The second grab captures the settled layout as an image in the form's own coordinates.
    const QImage shown = Form->grab().toImage();
    // Maps a widget-local rect into form coordinates, which is what the grab's pixels use. For
    // example, a label placed at (20,60) in the form with contentsRect (0,0,100,16) gives
    // (20,60,100,16).
    const auto area = [this](const QWidget* widget, QRect rect) {
      return QRect(widget->mapTo(Form.get(), rect.topLeft()), rect.size());
    };
    // Checks the palette roles, apart from any painting, against 4.5, the WCAG minimum for normal
    // text.
    const auto check = [&](const QString& what, const QColor& text, const QColor& background) {
      EXPECT_GE(Contrast(text, background), 4.5) << where << ": " << what.toStdString() << " in " << text.name().toStdString()
                                                 << " on " << background.name().toStdString();
    };
    int labels = 0;
    for (QLabel* label : Form->findChildren<QLabel*>()) {
      // Skips labels that are not visible, including those on another page, and labels whose text
      // is empty or only whitespace.
      if (!label->isVisibleTo(Form.get()) || !label->isVisible() || label->text().trimmed().isEmpty()) continue;
      ++labels;
      const QString what = label->objectName() + " \"" + label->text() + "\"";
      check(what, label->palette().color(label->foregroundRole()), Backdrop(label));
      EXPECT_GE(SeenContrast(shown, area(label, label->contentsRect())), 4.5) << where << ": " << what.toStdString() << " as shown";
    }
    // At least three labels must be checked, so a page where nothing was found fails instead of
    // passing with no checks.
    EXPECT_GT(labels, 2) << where;
    for (QCheckBox* box : Form->findChildren<QCheckBox*>()) {
      if (!box->isVisible()) continue;
      check(box->objectName(), box->palette().color(box->foregroundRole()), Backdrop(box));
      // Builds the option the check box paints with, so SE_CheckBoxContents yields the rect of its
      // text rather than of its indicator.
      QStyleOptionButton option;
      option.initFrom(box);
      option.text = box->text();
      const QRect text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
      EXPECT_GE(SeenContrast(shown, area(box, text)), 4.5) << where << ": " << box->objectName().toStdString() << " as shown";
    }
    for (QGroupBox* group : Form->findChildren<QGroupBox*>()) {
      if (group->isVisible()) check(group->objectName(), group->palette().color(QPalette::WindowText), Backdrop(group));
    }
    for (QPushButton* button : Form->findChildren<QPushButton*>()) {
      // A push button's text is compared with the button role and not with the backdrop, because
      // the button face has its own colour.
      if (button->isVisible()) check(button->objectName(), button->palette().color(QPalette::ButtonText), button->palette().color(QPalette::Button));
    }
    for (QComboBox* box : Form->findChildren<QComboBox*>()) {
      if (!box->isVisible()) continue;
      check(box->objectName(), box->palette().color(QPalette::ButtonText), box->palette().color(QPalette::Button));
      // The open list: its entries in the view's colours.
      const QPalette list = box->view()->palette();
      check(box->objectName() + " list", list.color(QPalette::Text), list.color(QPalette::Base));
      check(box->objectName() + " chosen entry", list.color(QPalette::HighlightedText), list.color(QPalette::Highlight));
      // Never a list in the desktop's colours under a box in the design's: the open list as
      // drawn (a style that draws it as a menu takes the menu's colours where the list has
      // none of its own).
      box->showPopup();
      // Lets the popup show and paint before its view is grabped. hidePopup closes it again before
      // the next box is checked.
      QApplication::processEvents();
      const QImage open = box->view()->grab().toImage();
      box->hidePopup();
      // Counts the pixels of the whole open list in the same way SeenContrast counts a region.
      std::map<QRgb, int> counts;
      for (int y = 0; y < open.height(); ++y) {
        for (int x = 0; x < open.width(); ++x) ++counts[open.pixel(x, y)];
      }
      // Takes the most common colour; on equal counts the first one in map order wins.
      const auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      // A zero-size view leaves counts empty. The assertion stops the check before end() would be
      // dereferenced.
      ASSERT_NE(most, counts.end());
      // The list's dominant colour must be light (luminance above 0.6) even under the dark desktop
      // palette.
      EXPECT_GT(Luminance(QColor(most->first)), 0.6) << where << ": " << box->objectName().toStdString() << "'s open list is "
                                                     << QColor(most->first).name().toStdString();
      EXPECT_GE(SeenContrast(open, open.rect()), 4.5) << where << ": " << box->objectName().toStdString() << "'s open list";
    }
    QTabBar* tabs = Form->PageControl1->tabBar();
    // Both the window pair and the button pair of the tab bar's palette must reach 4.5.
    check("the tabs", tabs->palette().color(QPalette::WindowText), tabs->palette().color(QPalette::Window));
    check("the tabs", tabs->palette().color(QPalette::ButtonText), tabs->palette().color(QPalette::Button));
    for (int i = 0; i < tabs->count(); ++i) {
      // Trims 4 pixels from each side so the tab's frame and its neighbours stay out of the count;
      // a 100x30 tab rect becomes 92x22.
      EXPECT_GE(SeenContrast(shown, area(tabs, tabs->tabRect(i).adjusted(4, 4, -4, -4))), 4.5)
          << where << ": tab " << tabs->tabText(i).toStdString() << " as shown";
    }
    // The status bar's text panel draws itself.
    const QRect panel = Form->sbMain->PanelRect(1);
    EXPECT_GE(SeenContrast(shown, area(Form->sbMain, panel)), 4.5) << where << ": status panel as shown";
    check("status bar", Form->sbMain->palette().color(QPalette::WindowText), Backdrop(Form->sbMain));
  }

  // Finds the code's position in LanguageCodes, selects the same index in cbb1 and applies it with
  // cbb1Select. A failed ASSERT returns only from this helper, so the calling test carries on
  // after the recorded failure.
  void Pick(const QString& code) {
    const auto at = std::find(Form->LanguageCodes.begin(), Form->LanguageCodes.end(), code);
    ASSERT_NE(at, Form->LanguageCodes.end());
    Form->cbb1->setCurrentIndex(static_cast<int>(at - Form->LanguageCodes.begin()));
    Form->cbb1Select();
  }

  // The look found at SetUp. TearDown restores it, and the dark-palette test resets to it before
  // each pass.
  QPalette DesktopPalette;
  QString DesktopStyle;
};

// Builds a hard disk whose path is "/dev/" plus the name, so "sdz" gives /dev/sdz.
TDriveItem Drive(const char* name, bool systemDisk, bool needsPassword) {
  TDriveItem item;
  item.Path = std::string("/dev/") + name;
  item.Name = name;
  item.Kind = TDriveKind::HardDisk;
  item.Icon = DriveIconName(item.Kind);
  // 8u << 20 is 8 * 1048576 = 8388608 bytes, which the drive box shows as "8.0 MiB".
  item.Size = 8u << 20;
  item.SystemDisk = systemDisk;
  item.NeedsPassword = needsPassword;
  return item;
}

TEST_F(Look, EveryTextIsReadableOnEveryPageUnderADarkDesktopPaletteSetBeforeOrAfterTheWindow) {
  QApplication::setStyle(new TMenuListStyle);
  // One pass sets the dark palette before the window is made and the other after it exists. This
  // covers both a window built under the palette and one that receives a palette change.
  for (const bool before : {true, false}) {
    const std::string when = before ? "dark palette before the window" : "dark palette after the window";
    // Each pass starts from the desktop palette, so the first pass's dark palette does not carry
    // over into the second.
    QApplication::setPalette(DesktopPalette);
    if (before) QApplication::setPalette(DarkPalette());
    MakeWindow();
    if (!before) QApplication::setPalette(DarkPalette());
    for (int page = 0; page < Form->PageControl1->count(); ++page) {
      Form->PageControl1->setCurrentIndex(page);
      CheckEveryTextIsReadable(when + ", page " + std::to_string(page));
    }
    // Destroys the window so the next pass builds a new one under its own palette order.
    Form.reset();
  }
}

TEST(WindowFit, TheDesignsSizeWhereItFitsElseAllTheScreenHoldsAndNeverAMinimumLargerThanTheScreen) {
  struct TCase {
    const char* What;
    QRect Available;
    QMargins Frame;
    QSize Size;
    QPoint TopLeft;
  };
  // The first case is centred on the free area: x = (1920 - 717) / 2 = 601 after rounding down,
  // and y = 27 + (1053 - 456 - 37) / 2 = 307. When the screen is too small, the frame is taken off
  // the room: 450 - 30 = 420 high, and with the dock 576 - 2 = 574 wide and 450 - 31 = 419 high.
  const TCase cases[] = {
      {"1920x1080 with a top panel", QRect(0, 27, 1920, 1053), QMargins(0, 37, 0, 0), QSize(717, 456), QPoint(601, 307)},
      {"1280x900 at twice the scale: 640x450 logical", QRect(0, 0, 640, 450), QMargins(0, 30, 0, 0), QSize(640, 420),
       QPoint(0, 0)},
      {"the same with a dock on the left", QRect(64, 0, 576, 450), QMargins(1, 30, 1, 1), QSize(574, 419), QPoint(64, 0)},
      {"a screen just the design's size, no frame", QRect(0, 0, 717, 456), QMargins(), QSize(717, 456), QPoint(0, 0)},
      {"wide but low", QRect(0, 0, 2560, 400), QMargins(0, 30, 0, 0), QSize(717, 370), QPoint(921, 0)},
      {"a second screen left of the first", QRect(-1280, 0, 1280, 1024), QMargins(0, 30, 0, 0), QSize(717, 456),
       QPoint(-999, 269)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TWindowFit fit = FitWindow(QSize(717, 456), c.Available, c.Frame);
    EXPECT_EQ(fit.Size, c.Size);
    // Minimum equals Size in every case, so the least size never exceeds what fits on the screen.
    EXPECT_EQ(fit.Minimum, c.Size);
    EXPECT_EQ(fit.TopLeft, c.TopLeft);
    // The whole window, frame and all, lies on the free area.
    EXPECT_TRUE(c.Available.contains(QRect(fit.TopLeft, fit.Size.grownBy(c.Frame))));
  }
}

TEST_F(Look, TheWindowKeepsTheDesignsSizeAsItsLeastAndFitsASmallScreenWhole) {
  MakeWindow();
  EXPECT_EQ(Form->size(), QSize(717, 456));
  EXPECT_EQ(Form->minimumSize(), QSize(717, 456));
  // The height is read from the box itself, so only its position and width are fixed here.
  EXPECT_EQ(Form->cbb1->geometry(), QRect(530, 11, 177, Form->cbb1->height()));
  // 1280x900 at twice the scale.
  const QRect small(0, 0, 640, 450);
  FitToScreen(*Form, QSize(717, 456), small);
  // The new geometry is waited for and not assumed to be in place as soon as FitToScreen returns.
  ASSERT_TRUE(WaitUntil([this] { return Form->width() <= 640; }));
  EXPECT_LE(Form->height(), 450);
  EXPECT_LE(Form->minimumWidth(), 640);
  EXPECT_LE(Form->minimumHeight(), 450);
  EXPECT_TRUE(small.contains(Form->frameGeometry())) << Form->frameGeometry().x() << "," << Form->frameGeometry().y();
  // The language selector stays whole in the narrower banner.
  EXPECT_TRUE(Form->Panel1->rect().contains(Form->cbb1->geometry()));
  // Room the user adds goes to the pages.
  Form->resize(1000, 700);
  ASSERT_TRUE(WaitUntil([this] { return Form->size() == QSize(1000, 700); }));
  // The page control keeps 6 px on the left and right and starts at y 50; 74 px of height go to
  // the space above and below it, so 700 high gives 626.
  EXPECT_EQ(Form->PageControl1->geometry(), QRect(6, 50, 1000 - 12, 700 - 74));
  // The drive box keeps its place and size on its page when the window grows.
  EXPECT_EQ(Form->cbbRecoverDrive->geometry(), QRect(3, 77, 336, 22));
}

TEST_F(Look, EveryControlAScreenReaderReachesHasANameThatFollowsTheLanguage) {
  // One listed drive gives the drive box a current text whose name and value can be compared.
  Services.ListDrives = [] { return std::vector<TDriveItem>{Drive("sdz", false, false)}; };
  MakeWindow();
  // Expected names for these controls, English first and then German, indexed by object name.
  const std::map<QString, std::pair<const char*, const char*>> own = {
      {"cbb1", {"Language", "Sprache"}}, {"pbMainProgress", {"Search progress", "Suchfortschritt"}}};
  for (const QString code : {"ENGLISH", "GERMAN"}) {
    SCOPED_TRACE(code.toStdString());
    Pick(code);
    const bool german = code == "GERMAN";
    const auto name = [](QObject* object) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
      return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
    };
    int reached = 0;
    for (QWidget* control : Form->findChildren<QWidget*>()) {
      // Popups (the lists of the combo boxes) are windows of their own, named by their entries.
      if (control->window() != Form.get() || control->isHidden()) continue;
      // A control that hands its focus on (the page control to its tabs) is reached as that one.
      if (control->focusProxy() != nullptr) continue;
      // Buttons, combo boxes and progress bars count as reached even when they take no focus.
      const bool interactive = control->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(control) ||
                               qobject_cast<QComboBox*>(control) || qobject_cast<QProgressBar*>(control);
      if (!interactive) continue;
      ++reached;
      EXPECT_FALSE(name(control).trimmed().isEmpty())
          << control->objectName().toStdString() << " (" << control->metaObject()->className() << ")";
    }
    // Requires at least ten controls, so a loop that reached nothing cannot pass.
    EXPECT_GE(reached, 10);
    QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(Form->PageControl1->tabBar());
    ASSERT_NE(tabs, nullptr);
    ASSERT_GE(tabs->childCount(), 3);  // the tabs, then the bar's scroll buttons
    // The first three accessible children of the tab bar must carry exactly the tab texts of the
    // current language.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tabs->child(i)->text(QAccessible::Name), Form->PageControl1->tabText(i));
    for (const auto& [object, words] : own) {
      // findChild looks the control up by object name; name() gives an empty string when no
      // interface exists.
      EXPECT_EQ(name(Form->findChild<QWidget*>(object)), QString::fromUtf8(german ? words.second : words.first)) << object.toStdString();
    }
    // The drive box is named by its label, not by the drive it shows.
    QAccessibleInterface* drives = QAccessible::queryAccessibleInterface(Form->cbbRecoverDrive);
    EXPECT_EQ(drives->text(QAccessible::Name).toStdString(),
              german ? "Wählen Sie das Laufwerk, auf dem Ihre Bilder verloren gingen"
                     : "Select the Drive where your Pictures were lost");
    EXPECT_EQ(drives->text(QAccessible::Value), Form->cbbRecoverDrive->currentText());
    // What it shows is still there for a reader: as its text, where readers on Linux look.
    ASSERT_NE(drives->textInterface(), nullptr);
    EXPECT_EQ(drives->textInterface()->text(0, -1), Form->cbbRecoverDrive->currentText());
    EXPECT_EQ(Form->Label9->buddy(), Form->cbbRecoverDrive);
    // The values are named by their captions and still tell their value.
    Form->Controller().UpdateStatus("Recovering...");
    const std::pair<QLabel*, QLabel*> values[] = {
        {Form->Label6, Form->lblRestoredCount}, {Form->Label3, Form->lblElapsedTime}, {Form->Label5, Form->lblStatus}};
    for (const auto& [caption, value] : values) {
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(value);
      // Each value label is named by its caption passed through CaptionAsName, and the next check
      // requires that name to have no trailing colon.
      EXPECT_EQ(accessible->text(QAccessible::Name), CaptionAsName(caption->text()));
      EXPECT_FALSE(accessible->text(QAccessible::Name).endsWith(':'));
      EXPECT_EQ(accessible->text(QAccessible::Value), value->text().trimmed());
      ASSERT_NE(accessible->textInterface(), nullptr);
      EXPECT_EQ(accessible->textInterface()->text(0, -1), value->text().trimmed());
      EXPECT_FALSE(accessible->text(QAccessible::Value).isEmpty()) << value->objectName().toStdString();
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Form->lblRestoredCount)->text(QAccessible::Name).toStdString(),
              german ? "Gefundene Bilder" : "Pictures found");
  }
}

TEST_F(Look, F1ShowsTheHelpEnterPressesTheFocusedButtonOrLinkAndCtrlQClosesTheWindow) {
  std::vector<QUrl> opened;
  Services.OpenUrl = [&opened](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  MakeWindow();
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  // The key goes to the window itself. The help is expected as the single message box recorded in
  // Boxes.Shown.
  QTest::keyClick(Form.get(), Qt::Key_F1);
  ASSERT_EQ(Boxes.Shown.size(), 1u);
  EXPECT_EQ(Boxes.Shown[0].Caption, "How to get your pictures back");
  const QString help = Boxes.Shown[0].Text;
  for (const char* part : {"1. Select the drive", "2. Press \"Find my Pictures\".", "3. Pick a folder on another drive",
                           "Stop using the card", "Only JPEG", "whole drive", "filter on the \"Settings\" page"}) {
    EXPECT_TRUE(help.contains(part)) << part << " in " << help.toStdString();
  }
  // Switching the language must change the next help box, which is recorded as the second entry.
  Pick("GERMAN");
  QTest::keyClick(Form.get(), Qt::Key_F1);
  ASSERT_EQ(Boxes.Shown.size(), 2u);
  EXPECT_EQ(Boxes.Shown[1].Caption.toStdString(), "So bekommen Sie Ihre Bilder zurück");
  EXPECT_TRUE(Boxes.Shown[1].Text.contains(QString::fromUtf8("2. Klicken Sie auf „Meine Bilder finden“.")));
  EXPECT_TRUE(Boxes.Shown[1].Text.contains(QString::fromUtf8("auf der Seite „Einstellungen“")));

  Form->btnRecover->setFocus();
  QSignalSpy pressed(Form->btnRecover, &QPushButton::clicked);
  // Return on the focused push button must click it exactly once.
  QTest::keyClick(Form->btnRecover, Qt::Key_Return);
  EXPECT_EQ(pressed.count(), 1);
  Form->PageControl1->setCurrentWidget(Form->TabSheet5);
  // The link label has to accept Tab focus, since otherwise the keyboard could never reach it to
  // press Return.
  EXPECT_NE(Form->lbl3->focusPolicy() & Qt::TabFocus, 0);
  Form->lbl3->setFocus();
  QTest::keyClick(Form->lbl3, Qt::Key_Return);
  // The Return press must open one URL through Services.OpenUrl, which records it in opened.
  EXPECT_EQ(opened.size(), 1u);

  QTest::keyClick(Form.get(), Qt::Key_Q, Qt::ControlModifier);
  // The window is waited on until it is no longer visible rather than checked immediately.
  EXPECT_TRUE(WaitUntil([this] { return !Form->isVisible(); }));
}

TEST_F(Look, TheDriveBoxMarksTheSystemDiskAndDrivesThatAskForThePasswordInItsOrder) {
  Services.ListDrives = [] {
    return std::vector<TDriveItem>{Drive("sda", true, false), Drive("sdb", false, true), Drive("sdc", false, false),
                                   Drive("sdd", true, true)};
  };
  MakeWindow();
  const auto texts = [this] {
    std::vector<std::string> all;
    for (int i = 0; i < Form->cbbRecoverDrive->count(); ++i) all.push_back(Form->cbbRecoverDrive->itemText(i).toStdString());
    return all;
  };
  // Marks follow the drive's flags in a fixed order: system disk first, then needs password,
  // joined by a comma. The image-file entry comes last.
  EXPECT_EQ(texts(), (std::vector<std::string>{"[sda:] Local Disk (8.0 MiB) \u2014 system disk",
                                               "[sdb:] Local Disk (8.0 MiB) \u2014 needs password",
                                               "[sdc:] Local Disk (8.0 MiB)",
                                               "[sdd:] Local Disk (8.0 MiB) \u2014 system disk, needs password",
                                               "Disk image file..."}));
  // The first drive is selected even when it is the system disk.
  EXPECT_EQ(Form->cbbRecoverDrive->currentIndex(), 0);
  Pick("GERMAN");
  // Rebuilding the list after the language change is what the German texts are checked on.
  Form->RecreateDriveList(Services.ListDrives());
  EXPECT_EQ(texts()[3], "[sdd:] Lokaler Datentr\u00e4ger (8.0 MiB) \u2014 Systemdatentr\u00e4ger, Passwort n\u00f6tig");
}

}  // namespace
}  // namespace fennolux::test
