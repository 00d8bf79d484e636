// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/CallQueue.h"

namespace fennolux {
namespace {

// Invoke on the worker blocks until the owner runs the call inside ProcessFor, and it rethrows
// what the call threw. The three calls plus the throwing one make the four the owner waits for.
TEST(CallQueue, RunsCallsOnTheOwnerInOrderAndWaits) {
  TCallQueue queue;
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<int> order;
  bool ranOnOwner = true;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      queue.Invoke([&, i] {
        ranOnOwner = ranOnOwner && std::this_thread::get_id() == owner;
        order.push_back(i);
      });
      // Invoke returned, so the call has run: its effect is visible here.
      EXPECT_EQ(order.size(), static_cast<size_t>(i + 1));
    }
    EXPECT_THROW(queue.Invoke([] { throw std::runtime_error("boom"); }), std::runtime_error);
  });
  // ProcessFor returns how many calls it ran within the time. The owner must keep looping, or the
  // worker stays blocked in Invoke and join never returns.
  int ran = 0;
  while (ran < 4) ran += queue.ProcessFor(std::chrono::milliseconds(50));
  worker.join();
  EXPECT_TRUE(ranOnOwner);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace fennolux
