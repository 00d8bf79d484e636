// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DialogsUnit.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace fennolux {

// Starts in the home folder; ShowDirsOnly keeps files out of the list.
std::optional<QString> TQtFileDialogs::ChooseFolder(QWidget* owner, const QString& title) {
  // No root and no preselection: the user starts from home and may make a new folder.
  const QString folder = QFileDialog::getExistingDirectory(owner, title, QDir::homePath(), QFileDialog::ShowDirsOnly);
  // Qt returns an empty string when the user cancels; that becomes none, so callers never see an
  // empty path.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

std::optional<QString> TQtFileDialogs::ChooseImageFile(QWidget* owner, const QString& title, const QString& filter) {
  const QString file = QFileDialog::getOpenFileName(owner, title, QDir::homePath(), filter);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

bool TQtMessageBoxes::AskOkCancel(QWidget* owner, const QString& caption, const QString& text) {
  // OK is the default button, so Enter accepts; any other answer, Cancel or closing the box, gives
  // false.
  return QMessageBox::information(owner, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
         QMessageBox::Ok;
}

void TQtMessageBoxes::Inform(QWidget* owner, const QString& caption, const QString& text) {
  // There is only one button, so the answer carries nothing and is dropped.
  QMessageBox::information(owner, caption, text, QMessageBox::Ok);
}

}  // namespace fennolux
