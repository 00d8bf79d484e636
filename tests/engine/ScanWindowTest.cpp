// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <numeric>

#include "engine/ScanWindowUnit.h"
#include "tests/support/MemoryVolume.h"

namespace fennolux {
namespace {

using test::TMemoryVolume;

constexpr int64_t B = 4096;

// Every byte tells where it came from, so a wrong block or offset shows at once.
std::vector<uint8_t> CountingBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / B);
  return bytes;
}

struct TWindowRig {
  explicit TWindowRig(size_t volumeBytes, int64_t blockSize = B)
      : Volume(CountingBytes(volumeBytes)),
        Reader(Volume, 512, volumeBytes),
        Window(Reader, blockSize, 1.5L, [this] { ++Notifications; }) {
    Window.Open();
  }
  std::vector<uint8_t> Expected(uint64_t offset, size_t count) const {
    std::vector<uint8_t> bytes(count, 0);
    for (size_t i = 0; i < count && offset + i < Volume.Bytes.size(); ++i) bytes[i] = Volume.Bytes[offset + i];
    return bytes;
  }
  std::vector<uint8_t> PeekAt(int64_t position, int64_t count) {
    Window.Position = position;
    const uint8_t* bytes = Window.Peek(count);
    return {bytes, bytes + count};
  }
  TMemoryVolume Volume;
  TBlockReader Reader;
  int Notifications = 0;
  TScanWindow Window;
};

TEST(ScanWindow, ServesRequestsAcrossTheBlockEnd) {
  TWindowRig rig(10 * B);
  EXPECT_EQ(rig.Window.ReadCount, 1);
  EXPECT_EQ(rig.PeekAt(B - 2, 2), rig.Expected(B - 2, 2));
  EXPECT_EQ(rig.Window.ReadCount, 1) << "a request inside the block reads nothing";

  EXPECT_EQ(rig.PeekAt(B - 1, 2), rig.Expected(B - 1, 2));
  EXPECT_EQ(rig.Window.ReadCount, 2);
  EXPECT_TRUE(rig.Window.ReadAhead);
  const int callsBefore = rig.Volume.ReadCalls;
  EXPECT_EQ(rig.PeekAt(B - 10, 29), rig.Expected(B - 10, 29));
  EXPECT_EQ(rig.Window.ReadCount, 2) << "a second straddling request reads nothing";
  EXPECT_EQ(rig.Volume.ReadCalls, callsBefore);

  EXPECT_EQ(rig.PeekAt(B, 4), rig.Expected(B, 4));
  EXPECT_EQ(rig.PeekAt(B + 50, 4), rig.Expected(B + 50, 4));
  EXPECT_EQ(rig.Window.CurrentBuffer, 1) << "up to 50 bytes into the next block: no switch";

  EXPECT_EQ(rig.PeekAt(B + 51, 4), rig.Expected(B + 51, 4));
  EXPECT_EQ(rig.Window.CurrentBuffer, 2);
  EXPECT_EQ(rig.Window.Position, 51);
  EXPECT_FALSE(rig.Window.ReadAhead);
  EXPECT_EQ(rig.Window.AbsolutePosition(), uint64_t(B + 51));
  EXPECT_EQ(rig.Notifications, rig.Window.ReadCount);
}

TEST(ScanWindow, CountsOneReadMoreThanFullBlocks) {
  for (size_t blocks : {0, 1, 3}) {
    TWindowRig rig(blocks * B);
    // Walk the whole volume the way the carver does, a few bytes at a time.
    while (!rig.Window.AtEnd()) {
      rig.Window.Peek(29);
      rig.Window.Position += 23;
    }
    EXPECT_EQ(rig.Window.ReadCount, static_cast<int>(blocks + 1)) << blocks << " blocks";
    EXPECT_EQ(rig.Window.Progress, 1.5L * static_cast<long double>(blocks + 1));
    EXPECT_EQ(rig.Notifications, static_cast<int>(blocks + 1));
  }
}

TEST(ScanWindow, NeverServesBytesPastTheLastByteRead) {
  // Two full blocks and a short third: stale bytes of the first block sit in the buffer
  // the third is read into.
  const size_t size = 2 * B + 100;
  TWindowRig rig(size);
  std::vector<uint8_t> seen;
  while (!rig.Window.AtEnd()) {
    const uint8_t* bytes = rig.Window.Peek(29);
    const uint64_t at = rig.Window.AbsolutePosition();
    const std::vector<uint8_t> got(bytes, bytes + 29);
    EXPECT_EQ(got, rig.Expected(at, 29)) << "at " << at;
    rig.Window.Position += 1;
  }
  EXPECT_EQ(rig.Window.AbsolutePosition(), size - 28 + 1) << "the end shows with the first request past it";
}

TEST(ScanWindow, HandsOutSegmentsLongerThanABlock) {
  TWindowRig rig(40 * B);
  // A 65,537-byte segment starting near the end of a 4 KiB block spans seventeen blocks.
  rig.Window.Position = B - 3;
  const uint8_t* header = rig.Window.Peek(4);
  EXPECT_EQ(std::vector<uint8_t>(header, header + 4), rig.Expected(B - 3, 4));
  const uint8_t* segment = rig.Window.Peek(TScanWindow::MaxPeek);
  const uint64_t start = rig.Window.AbsolutePosition();
  EXPECT_EQ(start, uint64_t(B - 3));
  EXPECT_EQ(std::vector<uint8_t>(segment, segment + TScanWindow::MaxPeek), rig.Expected(B - 3, TScanWindow::MaxPeek));
  rig.Window.Position += TScanWindow::MaxPeek;
  EXPECT_EQ(rig.PeekAt(rig.Window.Position, 4), rig.Expected(B - 3 + TScanWindow::MaxPeek, 4));
}

TEST(ScanWindow, EmptyVolumeEndsAtTheFirstRead) {
  TWindowRig rig(0);
  EXPECT_TRUE(rig.Window.AtEnd());
  EXPECT_EQ(rig.Window.ReadCount, 1);
  EXPECT_EQ(rig.Window.Progress, 1.5L);
}

}  // namespace
}  // namespace fennolux
