// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the real window on the current display, goes through its pages and a run on a card
// image, and saves what the screen shows of it as PNGs (scripts/screenshots.sh runs it under
// Xvfb). The dialogs are answered in code; the run is paced to a card reader's speed so a
// picture of it in progress can be taken.
//   ui_screenshots CARD_IMAGE OUTPUT_FOLDER PNG_FOLDER
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <filesystem>
#include <memory>
#include <thread>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>

#include "engine/DiscExtractorUnit.h"
#include "tests/ui/ToolServices.h"
#include "ui/RecoveryControllerUnit.h"
#include "ui/uMainForm.h"

namespace fennolux {
namespace {

// About 10 MB/s, so the 64 MiB sample card takes some seconds.
class TPacedVolume final : public IVolume {
 public:
  explicit TPacedVolume(std::unique_ptr<IVolume> inner) : Inner(std::move(inner)) {}
  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    const size_t count = Inner->ReadAt(offset, buffer);
    std::this_thread::sleep_for(std::chrono::microseconds(count / 10));
    return count;
  }

 private:
  std::unique_ptr<IVolume> Inner;
};

}  // namespace
}  // namespace fennolux

int main(int argc, char** argv) {
  using namespace fennolux;
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: ui_screenshots CARD_IMAGE OUTPUT_FOLDER PNG_FOLDER\n");
    return 2;
  }
  const QString card = QString::fromLocal8Bit(argv[1]);
  const QString output = QString::fromLocal8Bit(argv[2]);
  const std::filesystem::path pngs = argv[3];
  TAnsweringDialogs dialogs(card, output);
  TQtMessageBoxes boxes;
  TQuietActions actions;
  TWindowServices services;
  services.Dialogs = &dialogs;
  services.MessageBoxes = &boxes;
  services.SystemActions = &actions;
  services.OpenUrl = [](const QUrl&) { return true; };
  services.SettingsPath = std::filesystem::path(argv[2]) / "settings.ini";
  services.BlockSizeLimit = 4 << 20;
  // English first whatever the machine's locale; the Recover page in every language at the end.
  services.Language.SystemLanguageName = [] { return QString(); };
  services.PrepareUpdateCheck = [](TUpdaterThread&) { return false; };  // the pictures show no update check
  services.VolumeOpener = [](const std::string& source, TVolumeInfo& info) {
    const TOpenResult result = OpenVolume(source, info);
    if (result == TOpenResult::Opened) info.VolumeHandle = std::make_unique<TPacedVolume>(std::move(info.VolumeHandle));
    return result;
  };
  auto form = std::make_unique<TfrmMain>(services);
  form->show();

  int failures = 0;
  const auto shoot = [&](const char* name) {
    QApplication::processEvents();
    const QPixmap picture = form->screen()->grabWindow(form->winId());
    const std::string path = (pngs / name).string();
    if (!picture.save(QString::fromStdString(path), "PNG")) {
      std::fprintf(stderr, "ui_screenshots: could not write %s\n", path.c_str());
      ++failures;
    } else {
      std::printf("%s\n", path.c_str());
    }
  };
  const auto shootScreen = [&](const char* name, const QRect& area) {
    QApplication::processEvents();
    const QPixmap picture = form->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const std::string path = (pngs / name).string();
    if (!picture.save(QString::fromStdString(path), "PNG")) {
      std::fprintf(stderr, "ui_screenshots: could not write %s\n", path.c_str());
      ++failures;
    } else {
      std::printf("%s\n", path.c_str());
    }
  };
  // Each step waits for the one before; a timer keeps the event loop (and the window) going.
  auto* step = new QTimer(form.get());
  int stage = 0;
  QElapsedTimer clock;
  QObject::connect(step, &QTimer::timeout, [&] {
    TfrmMain& window = *form;
    switch (stage) {
      case 0:
        if (!window.btnRecover->isEnabled() || !window.isVisible()) return;
        window.cbbRecoverDrive->setCurrentIndex(window.cbbRecoverDrive->count() - 1);
        window.cbbRecoverDriveSelect(window.cbbRecoverDrive->count() - 1);
        clock.start();
        ++stage;
        return;
      case 1:
        if (clock.elapsed() < 500) return;
        shoot("1-recover.png");
        window.PageControl1->setCurrentIndex(1);
        clock.start();
        ++stage;
        return;
      case 2:
        if (clock.elapsed() < 300) return;
        shoot("2-settings.png");
        window.PageControl1->setCurrentIndex(2);
        clock.start();
        ++stage;
        return;
      case 3:
        if (clock.elapsed() < 300) return;
        shoot("3-about.png");
        window.PageControl1->setCurrentIndex(0);
        window.btnRecover->click();
        clock.start();
        ++stage;
        return;
      case 4:
        // After a few ticks the estimate and the count have something to show.
        if (clock.elapsed() < 3500) return;
        shoot("4-run-in-progress.png");
        ++stage;
        return;
      case 5:
        if (window.Controller().RunActive()) return;
        clock.start();
        ++stage;
        return;
      case 6:
        if (clock.elapsed() < 300) return;
        shoot("5-run-completed.png");
        {
          // A card that holds no picture at all: the result says so and gives advice.
          const std::filesystem::path blank = std::filesystem::path(argv[2]) / "blank-card" / "blank.img";
          std::filesystem::create_directories(blank.parent_path());
          std::filesystem::create_directories(blank.parent_path() / "rescued");
          std::ofstream(blank, std::ios::binary).close();
          std::filesystem::resize_file(blank, 8u << 20);
          dialogs.Image = QString::fromStdString(blank.string());
          dialogs.Folder = QString::fromStdString((blank.parent_path() / "rescued").string());
          window.cbbRecoverDrive->setCurrentIndex(window.cbbRecoverDrive->count() - 1);
          window.cbbRecoverDriveSelect(window.cbbRecoverDrive->count() - 1);
          window.btnRecover->click();
        }
        clock.start();
        ++stage;
        return;
      case 7:
        if (window.Controller().RunActive() || clock.elapsed() < 300) return;
        shoot("6-nothing-found.png");
        // Back to the sample card, so the pictures in each language show its run.
        window.cbbRecoverDrive->setCurrentIndex(
            window.cbbRecoverDrive->findData(QFileInfo(card).absoluteFilePath(), TfrmMain::SourcePathRole));
        if (window.cbbRecoverDrive->currentIndex() < 0) {
          std::fprintf(stderr, "ui_screenshots: the sample card is no longer in the drive box\n");
          QApplication::exit(1);
          return;
        }
        // Into a folder of its own: into the first one, every picture would be there already.
        std::filesystem::create_directories(std::filesystem::path(argv[2]) / "again");
        dialogs.Folder = QString::fromStdString((std::filesystem::path(argv[2]) / "again").string());
        window.btnRecover->click();
        clock.start();
        ++stage;
        return;
      case 8:
        if (window.Controller().RunActive() || clock.elapsed() < 300) return;
        clock.start();
        ++stage;
        return;
      case 9: {
        // One language per step, picked as the user picks it in the banner.
        static const char* const shortNames[] = {"en", "de", "it", "es", "pt", "ja", "zh"};
        static size_t language = 0;
        if (clock.elapsed() < 300) return;
        if (language > 0) shoot((std::string("lang-") + shortNames[language - 1] + ".png").c_str());
        if (language == window.LanguageCodes.size() || language == std::size(shortNames)) {
          // The drive list and the help are windows of their own: pictured from the screen,
          // which only a real display has.
          if (QGuiApplication::platformName() != "xcb") {
            QApplication::quit();
            stage = 99;
            return;
          }
          window.cbb1->setCurrentIndex(0);
          window.cbb1Select();
          window.cbbRecoverDrive->showPopup();
          clock.start();
          ++stage;
          return;
        }
        window.cbb1->setCurrentIndex(static_cast<int>(language));
        window.cbb1Select();
        ++language;
        clock.start();
        return;
      }
      case 10: {
        if (clock.elapsed() < 400) return;
        QWidget* list = window.cbbRecoverDrive->view()->window();
        shootScreen("6-drive-list.png", window.frameGeometry().united(list->frameGeometry()));
        window.cbbRecoverDrive->hidePopup();
        // F1, as the user presses it; the help box runs its own loop, where these steps go on.
        for (QShortcut* shortcut : window.findChildren<QShortcut*>()) {
          if (shortcut->key() == QKeySequence(Qt::Key_F1)) QTimer::singleShot(0, shortcut, [shortcut] { emit shortcut->activated(); });
        }
        clock.start();
        ++stage;
        return;
      }
      case 11: {
        QWidget* help = QApplication::activeModalWidget();
        if (help == nullptr || clock.elapsed() < 400) return;
        shootScreen("7-help.png", help->frameGeometry());
        help->close();
        QApplication::quit();
        ++stage;
        return;
      }
      default:
        return;
    }
  });
  step->start(50);
  QTimer::singleShot(120000, [] {
    std::fprintf(stderr, "ui_screenshots: the window did not get through its steps in two minutes\n");
    QApplication::exit(1);
  });
  const int code = QApplication::exec();
  form.reset();
  return code != 0 ? code : (failures != 0 ? 1 : 0);
}
