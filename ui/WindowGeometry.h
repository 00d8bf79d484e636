// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace fennolux {

/// Where and how large the window opens, and how small the user may make it.
struct TWindowFit {
  QSize Size;     ///< the client area
  QSize Minimum;  ///< the client area's least size
  QPoint TopLeft; ///< the frame's top-left corner, on the desktop
};

/// Fits the design's client area `design` to a screen whose free area (without panels and
/// docks) is `available`, both in the desktop's logical pixels, with the window manager's
/// `frame` around the client area. The design's size where it fits, else as much of it as
/// the screen holds; the least size the same, so the user cannot make the window smaller
/// than the design but never needs more than the screen; centred in the free area, its
/// frame's top-left corner never off it. Pure.
TWindowFit FitWindow(QSize design, const QRect& available, const QMargins& frame);

/// Applies FitWindow to `window` on the free area `available` of its screen; the frame is the
/// window's own where it has one yet, else a title bar of the style's height.
void FitToScreen(QWidget& window, QSize design, const QRect& available);

}  // namespace fennolux
