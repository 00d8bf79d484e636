// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StatusBarUnit.h"

#include <QPainter>

namespace fennolux {
namespace {

// The bar's separator line is drawn at the top pixel row, so panels start two rows down and never
// cover it.
constexpr int PanelTop = 2;
constexpr int PanelGap = 2;

}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {}

QRect TStatusBar::PanelRect(int index) const {
  int left = 0;
  // Each earlier panel adds its width plus the gap. Example: widths 50 and 80 put panel 2 at left
  // 50+2+80+2 = 134. An index past the last panel gets the sum of all of them and width 0.
  for (int i = 0; i < index && i < static_cast<int>(Panels.size()); ++i) left += Panels[i].Width + PanelGap;
  const int width = index < static_cast<int>(Panels.size()) ? Panels[index].Width : 0;
  return QRect(left, PanelTop, width, height() - PanelTop);
}

void TStatusBar::SetPanelText(int index, const QString& text) {
  if (index < 0 || index >= static_cast<int>(Panels.size())) return;
  Panels[index].Text = text;
  update();
}

void TStatusBar::SetPanelWidth(int index, int width) {
  // An unchanged width schedules no repaint, so OnDrawPanel may set a width on every paint without
  // making paints follow one another without end.
  if (index < 0 || index >= static_cast<int>(Panels.size()) || Panels[index].Width == width) return;
  Panels[index].Width = width;
  update();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(0, 0, width(), 0);
  for (int i = 0; i < static_cast<int>(Panels.size()); ++i) {
    if (!OnDrawPanel) break;
    // Saving and restoring the painter keeps one panel's pen, font or clip from carrying over into
    // the next.
    painter.save();
    OnDrawPanel(painter, i, PanelRect(i));
    painter.restore();
  }
}

}  // namespace fennolux
