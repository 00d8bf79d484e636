// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "engine/BlockReader.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"

namespace fennolux {
namespace {

using test::TMemoryVolume;

std::vector<uint8_t> ReadAll(TBlockReader& reader, size_t blockSize) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> block(blockSize);
  for (;;) {
    const size_t got = reader.ReadNext(block);
    all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(got));
    if (got < blockSize) return all;
  }
}

TEST(BlockReader, BadSectorsReadAsZerosAndTheRestSurvives) {
  const auto bytes = test::MakeNoise(3 * 65536 + 1000, 7);
  TMemoryVolume volume(bytes);
  volume.BadSectors = {3, 4, 200, 385};
  TBlockReader reader(volume, 512, bytes.size());
  const auto all = ReadAll(reader, 65536);

  ASSERT_EQ(all.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool bad = volume.BadSectors.count(i / 512) != 0;
    ASSERT_EQ(all[i], bad ? 0 : bytes[i]) << "byte " << i;
  }
  const std::vector<TUnreadableRange>& ranges = reader.UnreadableRanges();
  ASSERT_EQ(ranges.size(), 3u) << "neighbouring bad sectors make one range";
  EXPECT_EQ(ranges[0].Offset, 3u * 512);
  EXPECT_EQ(ranges[0].Length, 1024u);
  EXPECT_EQ(ranges[0].OsError, EIO);
  EXPECT_EQ(ranges[1].Offset, 200u * 512);
  EXPECT_EQ(ranges[2].Offset, 385u * 512);
}

TEST(BlockReader, JumpsOverADeadRegionInGrowingSteps) {
  // 16 MiB with a dead 8 MiB in the middle: sector-by-sector retries alone would take
  // 16,384 failing reads.
  const size_t size = 16 << 20;
  const auto bytes = test::MakeNoise(size, 3);
  TMemoryVolume volume(bytes);
  const uint64_t deadFirst = (4 << 20) / 512, deadEnd = (12 << 20) / 512;
  for (uint64_t s = deadFirst; s < deadEnd; ++s) volume.BadSectors.insert(s);
  TBlockReader reader(volume, 512, size);
  const auto all = ReadAll(reader, 1 << 20);

  ASSERT_EQ(all.size(), size);
  EXPECT_LT(volume.ReadCalls, 400);
  uint64_t unreadable = 0;
  for (const TUnreadableRange& range : reader.UnreadableRanges()) unreadable += range.Length;
  EXPECT_GE(unreadable, (deadEnd - deadFirst) * 512);
  EXPECT_EQ(unreadable, (deadEnd - deadFirst) * 512) << "the good data after the region is found again";
  // Whatever was served outside the listed ranges is the volume's own bytes.
  for (size_t i = 0; i < size; i += 509) {
    bool listed = false;
    for (const TUnreadableRange& range : reader.UnreadableRanges()) {
      listed = listed || (i >= range.Offset && i < range.Offset + range.Length);
    }
    ASSERT_EQ(all[i], listed ? 0 : bytes[i]) << "byte " << i;
  }
  EXPECT_EQ(std::vector<uint8_t>(all.end() - 4096, all.end()), std::vector<uint8_t>(bytes.end() - 4096, bytes.end()));
}

TEST(BlockReader, ACardPulledOutFailsEvenWhenItsReadsLookLikeBadSectors) {
  const size_t size = 8 << 20;
  TMemoryVolume volume(test::MakeNoise(size, 2));
  for (uint64_t s = (1 << 20) / 512; s < size / 512; ++s) volume.BadSectors.insert(s);
  volume.Gone = true;
  TBlockReader reader(volume, 512, size);
  std::vector<uint8_t> block(1 << 20);
  EXPECT_EQ(reader.ReadNext(block), block.size());
  try {
    reader.ReadNext(block);
    FAIL() << "a vanished device must not read as zeros";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENODEV);
  }
}

TEST(BlockReader, ADeviceThatIsGoneStillFails) {
  TMemoryVolume volume(test::MakeNoise(8192, 1));
  volume.BadSectors = {2};
  volume.FailureCode = ENODEV;
  TBlockReader reader(volume, 512, 8192);
  std::vector<uint8_t> block(4096);
  EXPECT_THROW(reader.ReadNext(block), std::system_error);
}

}  // namespace
}  // namespace fennolux
