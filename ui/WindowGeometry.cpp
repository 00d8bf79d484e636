// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowGeometry.h"

#include <algorithm>

#include <QStyle>
#include <QWidget>

namespace fennolux {

TWindowFit FitWindow(QSize design, const QRect& available, const QMargins& frame) {
  // Keeping each side at least 1 leaves a positive room even when the frame is larger than the
  // free area.
  const QSize room(std::max(1, available.width() - frame.left() - frame.right()),
                   std::max(1, available.height() - frame.top() - frame.bottom()));
  TWindowFit fit;
  fit.Size = design.boundedTo(room);
  fit.Minimum = fit.Size;
  const QSize outer = fit.Size.grownBy(frame);
  // Example: a free area 1920 wide at left 0 and an outer width of 1000 give left 460. When the
  // frame is wider than the free area, the offset is clamped to 0, so the frame's corner stays on
  // the free area.
  fit.TopLeft = QPoint(available.left() + std::max(0, (available.width() - outer.width()) / 2),
                       available.top() + std::max(0, (available.height() - outer.height()) / 2));
  return fit;
}

void FitToScreen(QWidget& window, QSize design, const QRect& available) {
  const QRect outer = window.frameGeometry();
  const QRect inner = window.geometry();
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                 outer.bottom() - inner.bottom());
  // Equal outer and inner rectangles mean the window manager has not framed the window yet. The
  // top margin is then taken as the style's title-bar height.
  if (frame.isNull()) frame = QMargins(0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
  const TWindowFit fit = FitWindow(design, available, frame);
  window.setMinimumSize(fit.Minimum);
  window.resize(fit.Size);
  window.move(fit.TopLeft);
}

}  // namespace fennolux
