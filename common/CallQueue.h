// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

namespace fennolux {

/// Hands calls from worker threads to one owning thread and lets the worker wait for them:
/// the command line's counterpart of the window's blocking queued call.
/// Thread contract: `Invoke` from any thread but the owner; `ProcessFor` on the owner only.
class TCallQueue {
 public:
  /// Runs `call` on the owning thread and returns once it has run; an exception thrown by
  /// the call is rethrown here, on the calling worker.
  void Invoke(const std::function<void()>& call);

  /// Waits up to `timeout` for a call, then runs every queued call.
  /// Returns the number of calls it ran.
  int ProcessFor(std::chrono::milliseconds timeout);

 private:
  struct TPending {
    const std::function<void()>* Call;
    bool Done = false;
    std::exception_ptr Error;
  };

  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TPending*> Queue;
};

}  // namespace fennolux
