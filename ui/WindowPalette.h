// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPalette>

class QWidget;

namespace fennolux {

/// The design's light colours for every role in every colour group: light grey pages,
/// white fields and buttons' light face, dark text on all of them. Each role is set
/// explicitly, so a widget that takes this palette keeps it whatever the desktop's palette
/// is (also a dark one set after the window is built); text and background never come from
/// two different palettes. Any thread.
QPalette DesignPalette();

/// Gives the open lists of `window`'s combo boxes the design's palette too: styles that
/// draw a combo box's list as a menu give it the desktop's menu colours otherwise (a dark
/// list under a light box). The window's thread only.
void UseDesignPaletteInLists(QWidget& window);

}  // namespace fennolux
