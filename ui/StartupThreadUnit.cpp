// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StartupThreadUnit.h"

#include <exception>

#include <QMetaObject>
#include <QObject>

namespace fennolux {

TStartupThread::TStartupThread(QObject* context, TListDrives listDrives, TDeliver deliver)
    : Worker([context, listDrives = std::move(listDrives), deliver = std::move(deliver)] {
        std::vector<TDriveItem> drives;
        try {
          drives = listDrives();
        } catch (const std::exception&) {
          // A list that cannot be read leaves the box empty; the button still comes on.
          drives.clear();
        }
        QMetaObject::invokeMethod(
            context, [deliver, drives = std::move(drives)] { deliver(drives); }, Qt::QueuedConnection);
      }) {}

TStartupThread::~TStartupThread() {
  if (Worker.joinable()) Worker.join();
}

std::vector<TDriveItem> ListAllDrives() {
  std::vector<TDriveItem> drives;
  EnumerateDrives(drives, true);
  return drives;
}

}  // namespace fennolux
