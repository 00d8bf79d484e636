// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <vector>

#include <QRect>
#include <QString>
#include <QWidget>

namespace fennolux {

/// A status bar of owner-drawn panels side by side, each with a width and a text. The owner
/// draws every panel through OnDrawPanel when the bar paints, and may change a panel's
/// width from there (the bar paints again at the new width).
/// Thread contract: the window's thread only.
class TStatusBar final : public QWidget {
 public:
  struct TPanel {
    int Width = 50;
    QString Text;
  };
  /// Called for each panel at each paint, with the painter and the panel's rectangle.
  using TDrawPanel = std::function<void(QPainter& painter, int panel, const QRect& rect)>;

  explicit TStatusBar(QWidget* parent);

  std::vector<TPanel> Panels;
  TDrawPanel OnDrawPanel;

  /// The rectangle of panel `index` within the bar: panels start 2 pixels below the bar's
  /// top edge, one after another from the left, 2 pixels apart.
  QRect PanelRect(int index) const;
  /// Sets a panel's text and repaints.
  void SetPanelText(int index, const QString& text);
  /// Sets a panel's width; repaints only when it changed.
  void SetPanelWidth(int index, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace fennolux
