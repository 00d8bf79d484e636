// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "engine/BlockReader.h"
#include "engine/DiscExtractorUnit.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"

namespace fennolux {
namespace {

using test::TMemoryVolume;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

std::vector<uint8_t> ReadAll(TBlockReader& reader, size_t blockSize) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> block(blockSize);
  for (;;) {
    const size_t got = reader.ReadNext(block);
    all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(got));
    if (got < blockSize) return all;
  }
}

void MarkBad(TMemoryVolume& volume, uint64_t offset, uint64_t length) {
  for (uint64_t s = offset / 512; s < (offset + length + 511) / 512; ++s) volume.BadSectors.insert(s);
}

std::vector<std::pair<uint64_t, uint64_t>> Listed(const TBlockReader& reader) {
  std::vector<std::pair<uint64_t, uint64_t>> listed;
  for (const TUnreadableRange& range : reader.UnreadableRanges()) listed.emplace_back(range.Offset, range.Length);
  return listed;
}

// The listed ranges of both kinds, neighbours joined: all that read as zeros.
std::vector<std::pair<uint64_t, uint64_t>> Covered(const TBlockReader& reader) {
  std::vector<std::pair<uint64_t, uint64_t>> covered;
  for (const TUnreadableRange& range : reader.UnreadableRanges()) {
    if (!covered.empty() && covered.back().first + covered.back().second == range.Offset) {
      covered.back().second += range.Length;
    } else {
      covered.emplace_back(range.Offset, range.Length);
    }
  }
  return covered;
}

// What the reader served is the source's bytes, with zeros exactly where it listed a range,
// and the listed ranges lie in order inside what it served.
void ExpectSourceExceptListed(const std::vector<uint8_t>& served, const std::vector<uint8_t>& source,
                              const TBlockReader& reader) {
  ASSERT_LE(served.size(), source.size());
  const auto firstDifference = [&](uint64_t from, uint64_t to, bool zeros) {
    for (uint64_t i = from; i < to; ++i) {
      if (served[i] != (zeros ? 0 : source[i])) return i;
    }
    return to;
  };
  uint64_t checked = 0;
  for (const TUnreadableRange& range : reader.UnreadableRanges()) {
    ASSERT_GE(range.Offset, checked) << "ranges out of order or overlapping";
    ASSERT_LE(range.Length, served.size() - range.Offset) << "listed past what was served";
    ASSERT_EQ(firstDifference(checked, range.Offset, false), range.Offset) << "a served byte is not the source's";
    const uint64_t end = range.Offset + range.Length;
    ASSERT_EQ(firstDifference(range.Offset, end, true), end) << "a listed byte is not zero";
    checked = end;
  }
  ASSERT_EQ(firstDifference(checked, served.size(), false), served.size()) << "a served byte is not the source's";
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

TEST(BlockReader, ReadsEveryReadableByteBetweenShortBadStretches) {
  // 4 KiB bad in every 64 KiB from 1 to 16 MiB: a skip-ahead that gives up after a few
  // failures lists nearly all of it, though 60 KiB of every 64 KiB reads fine.
  struct TCase {
    size_t Phase;  ///< where the bad 4 KiB starts inside each 64 KiB
    size_t BlockSize;
  } cases[] = {{0, 50 * MiB}, {20 * KiB, 50 * MiB}, {62 * KiB, 50 * MiB}, {20 * KiB, 4096}, {62 * KiB, 1 * MiB}};
  const auto bytes = test::MakeNoise(20 * MiB, 5);
  for (const TCase& c : cases) {
    SCOPED_TRACE("phase " + std::to_string(c.Phase) + ", block " + std::to_string(c.BlockSize));
    TMemoryVolume volume(bytes);
    std::vector<std::pair<uint64_t, uint64_t>> stretches;
    for (uint64_t at = 1 * MiB + c.Phase; at < 16 * MiB; at += 64 * KiB) {
      MarkBad(volume, at, 4 * KiB);
      stretches.emplace_back(at, 4 * KiB);
    }
    TBlockReader reader(volume, 512, bytes.size());
    const auto all = ReadAll(reader, c.BlockSize);

    ASSERT_EQ(all.size(), bytes.size());
    EXPECT_EQ(stretches.size() * 4 * KiB, 960 * KiB);
    EXPECT_EQ(Listed(reader), stretches);
    ExpectSourceExceptListed(all, bytes, reader);
  }
}

TEST(BlockReader, ADeadRegionCostsAFewFailedReadsPerMiBAndIsListedExactly) {
  // Reading a dead 36 MiB sector by sector would fail 73,000 times; at 100 ms a failure
  // that is two hours for nothing. The passes cost a few dozen failed reads per rescue,
  // whatever the block size, since a rescue covers at least 16 MiB.
  const auto bytes = test::MakeNoise(48 * MiB, 3);
  const uint64_t deadFirst = 4 * MiB + 3 * 512, deadEnd = 40 * MiB - 5 * 512;
  const double deadMiB = static_cast<double>(deadEnd - deadFirst) / MiB;
  for (const size_t blockSize : {50 * MiB, 1 * MiB, size_t{4096}}) {
    SCOPED_TRACE("block " + std::to_string(blockSize));
    TMemoryVolume volume(bytes);
    MarkBad(volume, deadFirst, deadEnd - deadFirst);
    TBlockReader reader(volume, 512, bytes.size());
    const auto all = ReadAll(reader, blockSize);

    ASSERT_EQ(all.size(), bytes.size());
    EXPECT_LE(volume.FailedReads, 6 * deadMiB) << "failed reads";
    EXPECT_EQ(Covered(reader), (std::vector<std::pair<uint64_t, uint64_t>>{{deadFirst, deadEnd - deadFirst}}))
        << "the good data on both sides is found to the sector";
    ExpectSourceExceptListed(all, bytes, reader);
  }
}

TEST(BlockReader, BytesAProbeSteppedOverAreListedAsNotTriedNeverAsFailed) {
  // A dead 36 MiB with readable islands at odd offsets: the scrape probes it in growing
  // steps, so most of its sectors are never read. Listing them as read errors says the
  // islands' pictures are gone, when a slower pass could still read them.
  const auto bytes = test::MakeNoise(48 * MiB, 13);
  const uint64_t deadFirst = 4 * MiB + 3 * 512, deadEnd = 40 * MiB - 5 * 512;
  const std::pair<uint64_t, uint64_t> islands[] = {{9 * MiB + 777 * 512, 4 * KiB},
                                                    {17 * MiB + 1234 * 512, 64 * KiB},
                                                    {29 * MiB + 333 * 512, 512 * KiB}};
  for (const size_t blockSize : {50 * MiB, size_t{4096}}) {
    SCOPED_TRACE("block " + std::to_string(blockSize));
    TMemoryVolume volume(bytes);
    MarkBad(volume, deadFirst, deadEnd - deadFirst);
    for (const auto& [offset, length] : islands) {
      for (uint64_t s = offset / 512; s < (offset + length) / 512; ++s) volume.BadSectors.erase(s);
    }
    std::set<uint64_t> failedAlone;  // sectors read on their own that failed
    volume.BeforeRead = [&](TMemoryVolume& v, uint64_t offset, size_t length) {
      if (length == 512 && v.BadSectors.count(offset / 512) != 0) failedAlone.insert(offset / 512);
    };
    TBlockReader reader(volume, 512, bytes.size());
    const auto all = ReadAll(reader, blockSize);

    ASSERT_EQ(all.size(), bytes.size());
    ExpectSourceExceptListed(all, bytes, reader);
    uint64_t untried = 0;
    for (const TUnreadableRange& range : reader.UnreadableRanges()) {
      ASSERT_GE(range.Offset, deadFirst);
      ASSERT_LE(range.Offset + range.Length, deadEnd);
      if (range.Kind == TUnreadableKind::NotTried) {
        untried += range.Length;
        EXPECT_EQ(range.OsError, 0);
        continue;
      }
      EXPECT_EQ(range.OsError, EIO);
      for (uint64_t s = range.Offset / 512; s < (range.Offset + range.Length) / 512; ++s) {
        ASSERT_EQ(failedAlone.count(s), 1u) << "sector " << s << " listed as failed but never read on its own";
      }
    }
    EXPECT_GT(untried, 30 * MiB) << "the probes step over most of a dead area";
    for (size_t i = 1; i < reader.UnreadableRanges().size(); ++i) {
      const TUnreadableRange& before = reader.UnreadableRanges()[i - 1];
      const TUnreadableRange& range = reader.UnreadableRanges()[i];
      EXPECT_FALSE(before.Offset + before.Length == range.Offset && before.Kind == range.Kind)
          << "neighbours of one kind make one range";
    }
  }
}

TEST(BlockReader, ASourceThatShrinksFailsAsAPulledDevice) {
  // A loop device whose capacity drops to 0 or an image file truncated during the run
  // reads short; that is a device gone, never the end of a completed run.
  struct TCase {
    const char* Name;
    bool BadSector;             ///< a bad sector in the second block sends it to the rescue
    int ShrinkAtFailedReads;    ///< -1: shrink before the second block's first read
    size_t ShrinkTo;
  } cases[] = {
      {"capacity drops to 0 between blocks", false, -1, 0},
      {"file cut short inside the next block", false, -1, 1 * MiB + 1000},
      {"capacity drops to 0 during a rescue", true, 1, 0},
      {"file cut short during a rescue", true, 1, 1 * MiB + 8192},
      {"file cut short after trimming began", true, 3, 1 * MiB + 8192},
  };
  const auto bytes = test::MakeNoise(4 * MiB, 9);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryVolume volume(bytes);
    if (c.BadSector) MarkBad(volume, 1 * MiB + 100 * KiB, 512);
    volume.BeforeRead = [&c](TMemoryVolume& v, uint64_t offset, size_t) {
      const bool now = c.ShrinkAtFailedReads < 0 ? offset >= 1 * MiB : v.FailedReads == c.ShrinkAtFailedReads;
      if (now && v.Bytes.size() > c.ShrinkTo) v.Bytes.resize(c.ShrinkTo);
    };
    TBlockReader reader(volume, 512, bytes.size());
    std::vector<uint8_t> block(1 * MiB);
    ASSERT_EQ(reader.ReadNext(block), block.size());
    try {
      reader.ReadNext(block);
      ADD_FAILURE() << "a source that got shorter must fail the read";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENODEV);
    }
  }
}

TEST(BlockReader, TheEndOfTheVolumeIsAShortBlockNotAFailure) {
  // The size known at open is the end: not a byte past it, even as zeros, and no error.
  TMemoryVolume volume(test::MakeNoise(10'000, 4));
  volume.BadSectors = {19};
  TBlockReader reader(volume, 512, 10'000);
  std::vector<uint8_t> block(8192);
  EXPECT_EQ(reader.ReadNext(block), 8192u);
  EXPECT_EQ(reader.ReadNext(block), 10'000u - 8192);
  EXPECT_EQ(reader.ReadNext(block), 0u);
  EXPECT_EQ(Listed(reader), (std::vector<std::pair<uint64_t, uint64_t>>{{19 * 512, 10'000 - 19 * 512}}));
}

TEST(BlockReader, StopsBetweenRescueReadsOnceAbortedAndListsOnlyWhatFailed) {
  // One bad sector every 256 KiB: with 100 ms a failed read, a rescue that never looks at
  // the abort flag keeps going for minutes after Ctrl-C.
  struct TCase {
    size_t BlockSize;
    int AbortAtFailedReads;
  } cases[] = {{8 * MiB, 1}, {8 * MiB, 6}, {8 * MiB, 40}, {64 * KiB, 40}};
  const auto bytes = test::MakeNoise(8 * MiB, 11);
  for (const TCase& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.BlockSize) + ", abort at failure " + std::to_string(c.AbortAtFailedReads));
    TMemoryVolume volume(bytes);
    for (uint64_t at = 100 * KiB; at < bytes.size(); at += 256 * KiB) MarkBad(volume, at, 512);
    std::atomic<bool> abort{false};
    int readsWhenAborted = -1;
    volume.BeforeRead = [&](TMemoryVolume& v, uint64_t, size_t) {
      if (v.FailedReads == c.AbortAtFailedReads && !abort) {
        abort = true;
        readsWhenAborted = v.ReadCalls;
      }
    };
    TBlockReader reader(volume, 512, bytes.size(), &abort);
    const auto served = ReadAll(reader, c.BlockSize);

    ASSERT_TRUE(abort);
    EXPECT_EQ(volume.ReadCalls, readsWhenAborted) << "no read after the one under way";
    EXPECT_LT(served.size(), bytes.size());
    ExpectSourceExceptListed(served, bytes, reader);
    for (const TUnreadableRange& range : reader.UnreadableRanges()) {
      for (uint64_t s = range.Offset / 512; s < (range.Offset + range.Length) / 512; ++s) {
        EXPECT_EQ(volume.BadSectors.count(s), 1u) << "sector " << s << " listed but never failed";
      }
    }
    std::vector<uint8_t> block(c.BlockSize);
    EXPECT_EQ(reader.ReadNext(block), 0u) << "an aborted reader reads nothing more";
    EXPECT_EQ(volume.ReadCalls, readsWhenAborted);
  }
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

class OpenVolumeSource : public ::testing::Test {
 protected:
  std::filesystem::path Folder = std::filesystem::temp_directory_path() /
                                 ("fennolux-source-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(Folder); }
  void TearDown() override { std::filesystem::remove_all(Folder); }
};

#ifndef _WIN32  // Windows has no FIFOs by name
TEST_F(OpenVolumeSource, AFifoIsRefusedAtOnceInsteadOfWaitingForAWriter) {
  const auto fifo = Folder / "card.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opening = std::async(std::launch::async, [&] {
    TVolumeInfo info;
    const TOpenResult result = OpenVolume(fifo.string(), info);
    return std::make_pair(result, info.OsError);
  });
  if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Free the stuck open: a writer arriving lets it go on.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    FAIL() << "OpenVolume waited for a writer on a FIFO";
  }
  const auto [result, osError] = opening.get();
  EXPECT_EQ(result, TOpenResult::NoMedium);
  EXPECT_EQ(osError, ENODEV);
}
#endif

#ifndef _WIN32  // O_NONBLOCK is a POSIX descriptor flag
TEST_F(OpenVolumeSource, AnImageFileReadsWithBlockingReads) {
  // Opened without blocking so a FIFO cannot hang the run; the volume itself must not keep
  // O_NONBLOCK, or a slow block device would answer EAGAIN instead of data.
  const auto image = Folder / "card.img";
  std::ofstream(image) << std::string(4096, 'x');
  TVolumeInfo info;
  ASSERT_EQ(OpenVolume(image.string(), info), TOpenResult::Opened);
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != image) continue;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ++checked;
  }
  EXPECT_EQ(checked, 1);
  uint8_t buffer[4096];
  EXPECT_EQ(info.VolumeHandle->ReadAt(0, buffer), 4096u);
}
#endif

}  // namespace
}  // namespace fennolux
