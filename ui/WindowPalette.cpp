// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowPalette.h"

#include <QAbstractItemView>
#include <QColor>
#include <QComboBox>

namespace fennolux {

QPalette DesignPalette() {
  const QColor text(0, 0, 0);
  const QColor page(240, 240, 240);
  const QColor field(255, 255, 255);
  // Disabled text stays readable on the light grey (about 4.6:1), as the classic look has it.
  const QColor disabledText(109, 109, 109);
  QPalette palette;
  // All three groups get every role. The disabled group differs only in its text colours, a
  // page-grey field base and a grey highlight, so frames, buttons and shadows look the same when
  // disabled.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    palette.setColor(group, QPalette::Window, page);
    palette.setColor(group, QPalette::WindowText, disabled ? disabledText : text);
    // A disabled field takes the page's grey, so it reads as part of the page rather than as a
    // place to type.
    palette.setColor(group, QPalette::Base, disabled ? page : field);
    palette.setColor(group, QPalette::AlternateBase, QColor(245, 245, 245));
    palette.setColor(group, QPalette::Text, disabled ? disabledText : text);
    // Placeholder text uses the disabled grey in every group, which sets a hint in an empty field
    // apart from typed text.
    palette.setColor(group, QPalette::PlaceholderText, disabledText);
    palette.setColor(group, QPalette::Button, QColor(225, 225, 225));
    palette.setColor(group, QPalette::ButtonText, disabled ? disabledText : text);
    palette.setColor(group, QPalette::BrightText, field);
    palette.setColor(group, QPalette::Light, field);
    palette.setColor(group, QPalette::Midlight, QColor(227, 227, 227));
    palette.setColor(group, QPalette::Mid, QColor(160, 160, 160));
    palette.setColor(group, QPalette::Dark, QColor(160, 160, 160));
    palette.setColor(group, QPalette::Shadow, QColor(105, 105, 105));
    palette.setColor(group, QPalette::Highlight, disabled ? QColor(200, 200, 200) : QColor(0, 103, 192));
    palette.setColor(group, QPalette::HighlightedText, disabled ? disabledText : field);
    palette.setColor(group, QPalette::Link, QColor(0, 102, 204));
    palette.setColor(group, QPalette::LinkVisited, QColor(85, 26, 139));
    palette.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 225));
    palette.setColor(group, QPalette::ToolTipText, text);
  }
  return palette;
}

void UseDesignPaletteInLists(QWidget& window) {
  // findChildren searches the whole widget tree by default, so boxes inside nested frames and
  // layouts are reached too. Boxes made after this call keep their list's own palette.
  for (QComboBox* box : window.findChildren<QComboBox*>()) box->view()->setPalette(DesignPalette());
}

}  // namespace fennolux
