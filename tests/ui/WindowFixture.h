// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QString>

#include "engine/Volume.h"
#include "ui/DialogsUnit.h"
#include "ui/uMainForm.h"

namespace fennolux::test {

/// Answers the window's file dialogs from queues; records the titles asked.
class TFakeDialogs final : public IFileDialogs {
 public:
  std::optional<QString> ChooseFolder(QWidget*, const QString& title) override;
  std::optional<QString> ChooseImageFile(QWidget*, const QString& title, const QString& filter) override;
  std::deque<std::optional<QString>> Folders;
  std::deque<std::optional<QString>> Images;
  std::vector<QString> FolderTitles;
  std::vector<QString> ImageTitles;
  std::vector<QString> ImageFilters;
};

/// Answers message boxes: OK/Cancel from a queue (OK when empty); records every box.
class TFakeMessageBoxes final : public IMessageBoxes {
 public:
  struct TBox {
    QString Caption;
    QString Text;
    bool OkCancel = false;
  };
  bool AskOkCancel(QWidget*, const QString& caption, const QString& text) override;
  void Inform(QWidget*, const QString& caption, const QString& text) override;
  std::deque<bool> Answers;
  std::vector<TBox> Shown;
};

/// Records what a run's end asked of the desktop.
class TFakeSystemActions final : public ISystemActions {
 public:
  bool PowerOff() override {
    ++PowerOffs;
    return true;
  }
  bool OpenFolder(const std::filesystem::path& folder) override {
    OpenedFolders.push_back(folder);
    return true;
  }
  int PowerOffs = 0;
  std::vector<std::filesystem::path> OpenedFolders;
};

/// Holds a run's reads until the test lets them through.
class TReadGate {
 public:
  /// Lets every read through from now on.
  void Open();
  /// Lets reads of `bytes` more bytes through; a read that would go past them waits whole,
  /// whatever sizes the run reads in.
  void Allow(uint64_t bytes);
  void Wait(uint64_t bytes);

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  bool IsOpen = false;
  uint64_t Allowed = 0;
};

/// Opens image files for real, with every read waiting at `gate`.
TVolumeOpener GatedOpener(std::shared_ptr<TReadGate> gate);

/// Lets events run until `done` holds or `milliseconds` pass; true when it held.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 15000);

/// A window with fakes for everything outside, a temp folder, a card image and an empty
/// drive list (unless a test gives its own).
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /// Makes the window (the drive list arrives on its own).
  void MakeWindow();
  /// Writes `pictures` between runs of noise into Work/card.img; returns its path.
  std::filesystem::path WriteCard(const std::vector<std::vector<uint8_t>>& pictures);
  /// Chooses `image` through the drive box's "Disk image file..." item.
  void ChooseImage(const std::filesystem::path& image);
  /// Clicks the recover button (whatever its role).
  void ClickRecover();
  /// Waits for the run to be gone (its last call served).
  bool WaitForRunEnd();
  QString Status() const;

  std::filesystem::path Work;
  std::filesystem::path Output;
  TFakeDialogs Dialogs;
  TFakeMessageBoxes Boxes;
  TFakeSystemActions Actions;
  std::shared_ptr<TReadGate> Gate = std::make_shared<TReadGate>();
  TWindowServices Services;
  std::unique_ptr<TfrmMain> Form;
};

/// A picture whose main image directory names `make` (empty: a picture without EXIF origin).
std::vector<uint8_t> PictureMadeBy(const char* make, uint32_t seed);

}  // namespace fennolux::test
