// SPDX-License-Identifier: GPL-3.0-or-later
// How often the bytes scanned move on a slow source: runs the scan (window and carver, as a
// run does) over a volume in memory that gives its bytes at a set rate, and watches the
// window's counter the way the window's one-second ticker reads it. Built and run by
// bench/slow-source.sh; uses only what both old and new scan windows offer.
//
//   slow-source KIB_PER_SECOND VOLUME_MIB [BLOCK_BYTES]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/BlockReader.h"
#include "engine/JpegCarverUnit.h"
#include "engine/ScanWindowUnit.h"
#include "engine/Volume.h"

namespace {

using TClock = std::chrono::steady_clock;

// Random bytes given at `bytesPerSecond`: each read sleeps as long as its length takes.
class TThrottledVolume final : public fennolux::IVolume {
 public:
  TThrottledVolume(size_t bytes, double bytesPerSecond) : Bytes(bytes), BytesPerSecond(bytesPerSecond) {
    std::mt19937_64 random(8);
    for (size_t i = 0; i + 8 <= Bytes.size(); i += 8) {
      const uint64_t word = random();
      std::memcpy(Bytes.data() + i, &word, 8);
    }
  }
  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override {
    if (offset >= Bytes.size()) return 0;
    const size_t count = std::min<size_t>(buffer.size(), Bytes.size() - static_cast<size_t>(offset));
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(count) / BytesPerSecond));
    std::memcpy(buffer.data(), Bytes.data() + offset, count);
    ++Reads;
    return count;
  }
  std::vector<uint8_t> Bytes;
  double BytesPerSecond;
  std::atomic<int> Reads{0};
};

double Seconds(TClock::duration span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: slow-source KIB_PER_SECOND VOLUME_MIB [BLOCK_BYTES]\n");
    return 2;
  }
  const double rate = std::atof(argv[1]) * 1024;
  const auto volumeBytes = static_cast<size_t>(std::atof(argv[2]) * 1024 * 1024);
  // A run's blocks: 50,000,000 bytes cut to whole sectors.
  const int64_t blockBytes = argc > 3 ? std::atoll(argv[3]) : 50'000'000 / 512 * 512;
  TThrottledVolume volume(volumeBytes, rate);
  fennolux::TBlockReader reader(volume, 512, volumeBytes);
  fennolux::TScanWindow window(reader, blockBytes, 1, nullptr);
  std::atomic<bool> abort{false};
  std::atomic<bool> done{false};

  // Poll the counter often, to see every change; the ticker's view is every whole second.
  std::vector<double> changes;  // seconds since the start at which the counter moved
  std::vector<uint64_t> ticks;  // its value at each whole second
  const TClock::time_point start = TClock::now();
  std::thread watcher([&] {
    uint64_t last = 0;
    int nextTick = 1;
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const uint64_t now = window.BytesScanned.load(std::memory_order_relaxed);
      const double at = Seconds(TClock::now() - start);
      if (now != last) changes.push_back(at);
      last = now;
      while (at >= nextTick) {
        ticks.push_back(now);
        ++nextTick;
      }
    }
  });
  window.Open();
  fennolux::TJpegCarver carver(window, abort, [](std::span<const uint8_t>, uint64_t) {});
  carver.Run();
  done.store(true);
  watcher.join();
  const double elapsed = Seconds(TClock::now() - start);

  double longest = changes.empty() ? elapsed : changes.front();
  for (size_t i = 1; i < changes.size(); ++i) longest = std::max(longest, changes[i] - changes[i - 1]);
  int moved = 0;
  for (size_t i = 0; i < ticks.size(); ++i) moved += ticks[i] != (i == 0 ? 0 : ticks[i - 1]) ? 1 : 0;
  std::printf(
      "%.0f KiB/s\t%.0f MiB\t%.1f s\t%d reads\t%zu moves\t%.2f moves/s\tfirst move %.2f s\tlongest still %.2f s\t"
      "ticks that moved %d / %zu\tscanned %llu of %zu\n",
      rate / 1024, static_cast<double>(volumeBytes) / 1048576, elapsed, volume.Reads.load(), changes.size(),
      static_cast<double>(changes.size()) / elapsed, changes.empty() ? elapsed : changes.front(), longest, moved,
      ticks.size(), static_cast<unsigned long long>(window.BytesScanned.load()), volumeBytes);
  return 0;
}
