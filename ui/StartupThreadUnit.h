// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "platform/DriveListUnit.h"

class QObject;

namespace fennolux {

/// Lists the drives off the window's thread, then hands the list to `deliver` through a
/// queued call on the thread of `context` (the window), which then owns its copy.
/// Thread contract: made and destroyed on the window's thread; the destructor waits for the
/// worker, which never waits for the window, so it cannot hang.
class TStartupThread {
 public:
  using TListDrives = std::function<std::vector<TDriveItem>()>;
  using TDeliver = std::function<void(const std::vector<TDriveItem>&)>;

  /// Starts at once. `context` must outlive this object.
  TStartupThread(QObject* context, TListDrives listDrives, TDeliver deliver);
  ~TStartupThread();
  TStartupThread(const TStartupThread&) = delete;
  TStartupThread& operator=(const TStartupThread&) = delete;

 private:
  std::thread Worker;
};

/// Every drive, as the window lists them (EnumerateDrives with all drives).
std::vector<TDriveItem> ListAllDrives();

}  // namespace fennolux
