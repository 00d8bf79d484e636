// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/CallQueue.h"

namespace fennolux {

void TCallQueue::Invoke(const std::function<void()>& call) {
  // The pending record lives on this worker's stack, and the queue holds only its address. That
  // address stays valid because Invoke does not return until the owner has set Done under the
  // lock.
  TPending pending{&call, false, nullptr};
  std::unique_lock guard(Lock);
  Queue.push_back(&pending);
  Changed.notify_all();
  Changed.wait(guard, [&] { return pending.Done; });
  if (pending.Error) std::rethrow_exception(pending.Error);
}

int TCallQueue::ProcessFor(std::chrono::milliseconds timeout) {
  int ran = 0;
  std::unique_lock guard(Lock);
  Changed.wait_for(guard, timeout, [&] { return !Queue.empty(); });
  while (!Queue.empty()) {
    TPending* pending = Queue.front();
    Queue.pop_front();
    // The lock is released while the call runs, so other workers can queue calls in the meantime.
    guard.unlock();
    try {
      (*pending->Call)();
    } catch (...) {
      pending->Error = std::current_exception();
    }
    guard.lock();
    // Done is set under the lock only after the call has finished. notify_all wakes every waiting
    // worker, and each one checks only its own record.
    pending->Done = true;
    ++ran;
    Changed.notify_all();
  }
  return ran;
}

}  // namespace fennolux
