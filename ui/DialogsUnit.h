// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>

class QWidget;

namespace fennolux {

/// The file dialogs the window opens; tests answer them without a screen.
/// Thread contract: the window's thread only.
class IFileDialogs {
 public:
  virtual ~IFileDialogs() = default;
  /// Lets the user pick an existing folder (folders only). None when cancelled.
  virtual std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) = 0;
  /// Lets the user pick an existing disk image file; `filter` is the file type list in
  /// QFileDialog's form ("Disk images (*.img *.dd);;All files (*)"). None when cancelled.
  virtual std::optional<QString> ChooseImageFile(QWidget* owner, const QString& title, const QString& filter) = 0;
};

/// The message boxes the window shows; tests answer them without a screen.
/// Thread contract: the window's thread only. Each returns once the user has answered.
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  /// An information box with OK and Cancel; true when the user pressed OK.
  virtual bool AskOkCancel(QWidget* owner, const QString& caption, const QString& text) = 0;
  /// An information box with OK alone.
  virtual void Inform(QWidget* owner, const QString& caption, const QString& text) = 0;
};

/// The real dialogs: Qt's file dialog.
class TQtFileDialogs final : public IFileDialogs {
 public:
  std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) override;
  std::optional<QString> ChooseImageFile(QWidget* owner, const QString& title, const QString& filter) override;
};

/// The real message boxes: QMessageBox with the information icon.
class TQtMessageBoxes final : public IMessageBoxes {
 public:
  bool AskOkCancel(QWidget* owner, const QString& caption, const QString& text) override;
  void Inform(QWidget* owner, const QString& caption, const QString& text) override;
};

}  // namespace fennolux
