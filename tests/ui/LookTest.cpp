// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the user sees and hears it: readable under any desktop palette, sized for
// the screen, named for screen readers and worked from the keyboard.
#include <cmath>
#include <map>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>

#include "tests/ui/WindowFixture.h"

namespace fennolux::test {
namespace {

// WCAG's relative luminance and contrast ratio.
double Luminance(const QColor& colour) {
  const auto channel = [](double value) {
    value /= 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) + 0.0722 * channel(colour.blue());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a piece of the screen shows: its most common colour is the background, and the
// pixel that stands out most from it is the text (anti-aliased glyphs have full-colour
// stems). 1.0 when nothing stands out: no text to be seen.
double SeenContrast(const QImage& picture, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect inside = area.intersected(picture.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[picture.pixel(x, y)];
  }
  if (counts.empty()) return 1.0;
  QRgb background = counts.begin()->first;
  for (const auto& [colour, count] : counts) {
    if (count > counts[background]) background = colour;
  }
  double best = 1.0;
  for (const auto& [colour, count] : counts) best = std::max(best, Contrast(QColor(colour), QColor(background)));
  return best;
}

// The colour a widget stands on: its own or the nearest ancestor's that paints its background.
QColor Backdrop(const QWidget* widget) {
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (at->autoFillBackground() || at->isWindow()) return at->palette().color(at->backgroundRole());
  }
  return Qt::white;
}

// A desktop in dark colours, as a dark theme sets them.
QPalette DarkPalette() {
  QPalette dark;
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

class Look : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    DesktopPalette = QApplication::palette();
  }
  void TearDown() override {
    WindowTest::TearDown();
    QApplication::setPalette(DesktopPalette);
  }

  // Every visible text of the current page and of the window around it against what it
  // stands on, both in the palette roles the widgets paint with and in the pixels.
  void CheckEveryTextIsReadable(const std::string& where) {
    Form->grab();  // lays out and lets the status panel take its width
    const QImage shown = Form->grab().toImage();
    const auto area = [this](const QWidget* widget, QRect rect) {
      return QRect(widget->mapTo(Form.get(), rect.topLeft()), rect.size());
    };
    const auto check = [&](const QString& what, const QColor& text, const QColor& background) {
      EXPECT_GE(Contrast(text, background), 4.5) << where << ": " << what.toStdString() << " in " << text.name().toStdString()
                                                 << " on " << background.name().toStdString();
    };
    int labels = 0;
    for (QLabel* label : Form->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(Form.get()) || !label->isVisible() || label->text().trimmed().isEmpty()) continue;
      ++labels;
      const QString what = label->objectName() + " \"" + label->text() + "\"";
      check(what, label->palette().color(label->foregroundRole()), Backdrop(label));
      EXPECT_GE(SeenContrast(shown, area(label, label->contentsRect())), 4.5) << where << ": " << what.toStdString() << " as shown";
    }
    EXPECT_GT(labels, 2) << where;
    for (QCheckBox* box : Form->findChildren<QCheckBox*>()) {
      if (!box->isVisible()) continue;
      check(box->objectName(), box->palette().color(box->foregroundRole()), Backdrop(box));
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
      if (button->isVisible()) check(button->objectName(), button->palette().color(QPalette::ButtonText), button->palette().color(QPalette::Button));
    }
    for (QComboBox* box : Form->findChildren<QComboBox*>()) {
      if (!box->isVisible()) continue;
      check(box->objectName(), box->palette().color(QPalette::ButtonText), box->palette().color(QPalette::Button));
      // The open list: its entries in the view's colours.
      const QPalette list = box->view()->palette();
      check(box->objectName() + " list", list.color(QPalette::Text), list.color(QPalette::Base));
      check(box->objectName() + " chosen entry", list.color(QPalette::HighlightedText), list.color(QPalette::Highlight));
    }
    QTabBar* tabs = Form->PageControl1->tabBar();
    check("the tabs", tabs->palette().color(QPalette::WindowText), tabs->palette().color(QPalette::Window));
    check("the tabs", tabs->palette().color(QPalette::ButtonText), tabs->palette().color(QPalette::Button));
    for (int i = 0; i < tabs->count(); ++i) {
      EXPECT_GE(SeenContrast(shown, area(tabs, tabs->tabRect(i).adjusted(4, 4, -4, -4))), 4.5)
          << where << ": tab " << tabs->tabText(i).toStdString() << " as shown";
    }
    // The status bar's text panel draws itself.
    const QRect panel = Form->sbMain->PanelRect(1);
    EXPECT_GE(SeenContrast(shown, area(Form->sbMain, panel)), 4.5) << where << ": status panel as shown";
    check("status bar", Form->sbMain->palette().color(QPalette::WindowText), Backdrop(Form->sbMain));
  }

  QPalette DesktopPalette;
};

TEST_F(Look, EveryTextIsReadableOnEveryPageUnderADarkDesktopPaletteSetBeforeOrAfterTheWindow) {
  for (const bool before : {true, false}) {
    const std::string when = before ? "dark palette before the window" : "dark palette after the window";
    QApplication::setPalette(DesktopPalette);
    if (before) QApplication::setPalette(DarkPalette());
    MakeWindow();
    if (!before) QApplication::setPalette(DarkPalette());
    for (int page = 0; page < Form->PageControl1->count(); ++page) {
      Form->PageControl1->setCurrentIndex(page);
      CheckEveryTextIsReadable(when + ", page " + std::to_string(page));
    }
    Form.reset();
  }
}

}  // namespace
}  // namespace fennolux::test
