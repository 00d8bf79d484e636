// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's tools (screenshots, timed runs) answer in place of the user and the desktop.
#pragma once

#include <filesystem>
#include <optional>

#include <QString>

#include "platform/SystemActionsUnit.h"
#include "ui/DialogsUnit.h"

namespace fennolux {

/// Answers the folder and image dialogs with what the tool was given; a tool may change
/// the answers between runs.
class TAnsweringDialogs final : public IFileDialogs {
 public:
  TAnsweringDialogs(QString image, QString folder) : Image(std::move(image)), Folder(std::move(folder)) {}
  std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return Folder; }
  std::optional<QString> ChooseImageFile(QWidget*, const QString&, const QString&) override { return Image; }

  QString Image;
  QString Folder;
};

/// Never powers off or starts a program.
class TQuietActions final : public ISystemActions {
 public:
  bool PowerOff() override { return false; }
  bool OpenFolder(const std::filesystem::path&) override { return true; }
};

}  // namespace fennolux
