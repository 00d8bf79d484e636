// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program: the application object, the window, the loop.
#include <QApplication>

#include "ui/uMainForm.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Fennolux");
  // Ties the windows to the installed menu entry (its icon and name in the task bar).
  QApplication::setDesktopFileName("example.tarnwick.Fennolux");
  int exitCode = 0;
  {
    fennolux::TfrmMain window;
    window.show();
    exitCode = QApplication::exec();
  }
  return exitCode;
}
