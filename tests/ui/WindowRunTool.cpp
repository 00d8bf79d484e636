// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real window over one source, as a user would start it, and prints how long the
// run took: the figure bench/window-speed.sh compares with the grid of pictures shown and
// hidden. The dialogs are answered in code; nothing is paced.
//   ui_window_run SOURCE OUTPUT_FOLDER [--no-grid]
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "ui/PictureGallery.h"
#include "tests/ui/ToolServices.h"
#include "ui/RecoveryControllerUnit.h"
#include "ui/uMainForm.h"

int main(int argc, char** argv) {
  using namespace fennolux;
  QApplication application(argc, argv);
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--no-grid") != 0)) {
    std::fprintf(stderr, "usage: ui_window_run SOURCE OUTPUT_FOLDER [--no-grid]\n");
    return 2;
  }
  const bool grid = argc == 3;
  TAnsweringDialogs dialogs(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  TQtMessageBoxes boxes;
  TQuietActions actions;
  TWindowServices services;
  services.Dialogs = &dialogs;
  services.MessageBoxes = &boxes;
  services.SystemActions = &actions;
  services.OpenUrl = [](const QUrl&) { return true; };
  services.SettingsPath = std::filesystem::path(argv[2]) / ".." / "window-run-settings.ini";
  services.ListDrives = [] { return std::vector<TDriveItem>{}; };
  services.PrepareUpdateCheck = [](TUpdaterThread&) { return false; };
  TfrmMain window(services);
  window.resize(1024, 700);  // room for several rows of pictures
  window.show();
  if (!grid) window.lstPictures->hide();

  int stage = 0;
  int code = 0;
  QTimer step;
  QObject::connect(&step, &QTimer::timeout, [&] {
    if (stage == 0) {
      if (!window.btnRecover->isEnabled()) return;
      window.cbbRecoverDriveSelect(window.cbbRecoverDrive->count() - 1);
      window.btnRecover->click();
      stage = 1;
    } else if (!window.Controller().RunActive()) {
      const TRunReport& report = window.Controller().LastReport();
      std::printf("%s\t%.3f\t%u\t%d\n", grid ? "grid" : "no-grid", report.ElapsedSeconds, report.PicturesKept,
                  window.lstPictures->Pictures().DecodedCount());
      code = report.Outcome == TRunOutcome::Completed ? 0 : 1;
      QApplication::quit();
    }
  });
  step.start(20);
  QApplication::exec();
  return code;
}
