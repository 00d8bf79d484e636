// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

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

// The rig's reads take no time on the window's clock, whatever the machine is doing: a
// fast source, read in whole reads.
struct TWindowRig {
  explicit TWindowRig(size_t volumeBytes, int64_t blockSize = B)
      : Volume(CountingBytes(volumeBytes)),
        Reader(Volume, 512, volumeBytes),
        Window(Reader, blockSize, 1.5L, [this] { ++Notifications; },
               [] { return std::chrono::steady_clock::time_point{}; }) {
    Window.Open();
  }
  std::vector<uint8_t> Expected(int64_t offset, int64_t count) const {
    return {Volume.Bytes.begin() + offset, Volume.Bytes.begin() + offset + count};
  }
  std::vector<uint8_t> PeekAt(int64_t position, int64_t count) {
    Window.Position = position;
    const uint8_t* bytes = Window.Peek(count);
    if (bytes == nullptr) return {};
    return {bytes, bytes + count};
  }
  TMemoryVolume Volume;
  TBlockReader Reader;
  int Notifications = 0;
  TScanWindow Window;
};

TEST(ScanWindow, ServesAnyStretchUpToTheHistoryBehindTheFurthestRequest) {
  // Twice round the ring: requests cross block ends and the ring's own end, and with
  // 4,608-byte blocks a block is read across the ring's end too.
  for (int64_t blockSize : {B, int64_t{4608}}) {
    TWindowRig probe(0, blockSize);
    const int64_t ring = probe.Window.RingBytes();
    const int64_t size = 2 * ring + 40 * B;
    TWindowRig rig(static_cast<size_t>(size), blockSize);
    EXPECT_EQ(rig.PeekAt(B - 3, 29), rig.Expected(B - 3, 29)) << "across a block end";
    EXPECT_EQ(rig.PeekAt(B - 3, TScanWindow::MaxPeek), rig.Expected(B - 3, TScanWindow::MaxPeek))
        << "a segment over seventeen blocks";
    int64_t furthest = 0;
    int64_t wrap = ring;
    for (int64_t at = 0; at + TScanWindow::MaxPeek <= size; at += 1'000'003) {
      EXPECT_EQ(rig.PeekAt(at, TScanWindow::MaxPeek), rig.Expected(at, TScanWindow::MaxPeek)) << "at " << at;
      furthest = at;
      if (wrap - 100 <= at || wrap >= at + 1'000'003 || wrap + 2 * TScanWindow::MaxPeek > size) continue;
      // Around the ring's end: short and long requests, and what a search is handed there.
      for (int64_t back : {1, 2, 34, 35, 36}) {
        EXPECT_EQ(rig.PeekAt(wrap - back, 35), rig.Expected(wrap - back, 35)) << "across the ring's end";
        rig.Window.Position = wrap - back;
        const std::span<const uint8_t> found = rig.Window.FromPosition(35);
        ASSERT_GE(found.size(), 35u);
        EXPECT_TRUE(std::equal(found.begin(), found.end(), rig.Volume.Bytes.begin() + (wrap - back)));
      }
      EXPECT_EQ(rig.PeekAt(wrap - 100, TScanWindow::MaxPeek), rig.Expected(wrap - 100, TScanWindow::MaxPeek));
      const std::span<const uint8_t> range = rig.Window.Range(wrap - 5000, wrap + 3000);
      EXPECT_TRUE(std::equal(range.begin(), range.end(), rig.Volume.Bytes.begin() + (wrap - 5000)));
      furthest = wrap - 1;
      wrap += ring;
    }
    EXPECT_GT(wrap, 2 * ring) << "the ring's end was crossed twice";
    const int64_t back = furthest - TScanWindow::History;
    ASSERT_GT(back, 0);
    for (int64_t at : {back, back + 1, back + B - 1, furthest - 1}) {
      EXPECT_EQ(rig.PeekAt(at, 4), rig.Expected(at, 4)) << "back at " << at;
    }
    const std::span<const uint8_t> range = rig.Window.Range(back, furthest);
    EXPECT_TRUE(std::equal(range.begin(), range.end(), rig.Volume.Bytes.begin() + back));

    // Also where the request before was served from the same piece.
    EXPECT_EQ(rig.PeekAt(furthest - 100, 4), rig.Expected(furthest - 100, 4));
    rig.Window.KeepFrom(furthest);
    for (int64_t at : {furthest - 1, furthest - 100}) {
      rig.Window.Position = at;
      EXPECT_THROW(rig.Window.Peek(1), std::logic_error) << "bytes let go are not served, at " << at;
    }
  }
}

TEST(ScanWindow, AScanThatKeepsUpGoesRoundAFewPiecesOfMemory) {
  // A search that lets go of what it has passed and takes its time over each piece, as the
  // carver does over real photographs: the read-ahead thread waits for it (16 MiB ahead, so
  // that reading and searching overlap on two cores), and reuses the memory of the pieces
  // it left, rather than sending all the ring through main memory.
  TWindowRig probe(0, 8 * 1024 * 1024);
  const int64_t ringPieces = probe.Window.RingBytes() / TScanWindow::RingPieceBytes;
  const int64_t size = 3 * probe.Window.RingBytes();
  TWindowRig rig(static_cast<size_t>(size), 8 * 1024 * 1024);
  std::set<const uint8_t*> pieces;
  bool same = true;
  while (!rig.Window.AtEnd()) {
    rig.Window.KeepFrom(rig.Window.Position);
    const std::span<const uint8_t> bytes = rig.Window.FromPosition(35);
    if (bytes.size() < 35) break;
    // (A request across a piece's end is a copy.)
    const int64_t inPiece = rig.Window.Position % TScanWindow::RingPieceBytes;
    if (inPiece + 35 <= TScanWindow::RingPieceBytes) pieces.insert(bytes.data() - inPiece);
    same = same && std::equal(bytes.begin(), bytes.end(), rig.Volume.Bytes.begin() + rig.Window.Position);
    rig.Window.Position += std::min<int64_t>(static_cast<int64_t>(bytes.size()) - 34, 64 * 1024);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  EXPECT_TRUE(same);
  EXPECT_LE(static_cast<int64_t>(pieces.size()), ringPieces * 2 / 3) << "of " << ringPieces;
}

TEST(ScanWindow, CountsEachReadOnceInOrderAndOneMoreForTheEnd) {
  for (size_t blocks : {0, 1, 3}) {
    TWindowRig rig(blocks * B);
    // Walk the whole volume a few bytes at a time, going back now and then as the carver does.
    int64_t steps = 0;
    while (!rig.Window.AtEnd()) {
      rig.Window.Peek(29) == nullptr ? rig.Window.Position += 29 : rig.Window.Position += 23;
      if (++steps % 50 == 0 && rig.Window.Position > 600) rig.Window.Position -= 600;
    }
    EXPECT_EQ(rig.Window.ReadCount, static_cast<int64_t>(blocks + 1)) << blocks << " blocks";
    EXPECT_EQ(rig.Window.Progress, 1.5L * static_cast<long double>(blocks + 1));
    EXPECT_EQ(rig.Notifications, static_cast<int>(blocks + 1));
    EXPECT_EQ(rig.Window.BytesScanned.load(), blocks * B);
  }
}

TEST(ScanWindow, BytesScannedFollowsThePositionInsideABlock) {
  const int64_t block = 8 * 1024 * 1024;
  TWindowRig rig(2 * block, block);
  EXPECT_EQ(rig.Window.BytesScanned.load(), 0u);
  rig.Window.Position = 3 * 1024 * 1024 + 100;
  EXPECT_EQ(rig.Window.FromPosition(1).size(), static_cast<size_t>(TScanWindow::RingPieceBytes - 100))
      << "the rest of the ring piece in one piece";
  EXPECT_EQ(rig.Window.BytesScanned.load(), 3u * 1024 * 1024 + 100);
  EXPECT_EQ(rig.Window.ReadCount, 1);
}

TEST(ScanWindow, NeverServesBytesPastTheLastByteRead) {
  // Two full blocks and a short third: stale bytes of earlier blocks sit in the ring behind it.
  const int64_t size = 2 * B + 100;
  TWindowRig rig(static_cast<size_t>(size));
  for (int64_t at = 0; at + 29 <= size; ++at) ASSERT_EQ(rig.PeekAt(at, 29), rig.Expected(at, 29)) << "at " << at;
  EXPECT_FALSE(rig.Window.AtEnd());
  EXPECT_TRUE(rig.PeekAt(size - 28, 29).empty()) << "a request past the end comes back short";
  rig.Window.Position = size - 10;
  EXPECT_EQ(rig.Window.FromPosition(29).size(), 10u);
  rig.Window.Position = size;
  EXPECT_TRUE(rig.Window.AtEnd());
}

TEST(ScanWindow, EmptyVolumeEndsAtTheFirstRead) {
  TWindowRig rig(0);
  EXPECT_TRUE(rig.Window.AtEnd());
  EXPECT_EQ(rig.Window.ReadCount, 1);
  EXPECT_EQ(rig.Window.Progress, 1.5L);
}

TEST(ScanWindow, AReadFailureSurfacesWhenItsBytesAreNeeded) {
  TMemoryVolume volume(CountingBytes(64 * B));
  volume.FailureCode = ENODEV;  // a device that is gone: the block reader gives up at once
  volume.BadSectors.insert(40 * B / 512);
  TBlockReader reader(volume, 512, volume.Bytes.size());
  TScanWindow window(reader, B, 1, nullptr);
  window.Open();
  // Bytes before the failed block still come, however far the read-ahead has got.
  window.Position = 39 * B;
  ASSERT_NE(window.Peek(8), nullptr);
  EXPECT_EQ(window.Peek(8)[3], volume.Bytes[39 * B + 3]);
  window.Position = 40 * B;
  try {
    window.Peek(8);
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENODEV);
  }
}

TEST(ScanWindow, PiecesReadOnTwoThreadsComeOutAsOneThreadReadsThem) {
  // A file or disk takes reads from two threads: whole pieces are then read by whichever of
  // the read-ahead thread and the caller gets to them first, out of order, and handed out in
  // order. The bytes served and the unreadable stretches must be what one thread reading in
  // order gives, bad sectors (rescued through the reader) and a caller that stops now and
  // then included, and every start the pieces' judge reports must be the bytes' own.
  constexpr int64_t MiB = 1024 * 1024;
  const auto isStart = [](const uint8_t* at) { return at[0] == 0xA5 && at[3] == 0x5A; };
  struct TRun {
    std::vector<uint8_t> Served;
    std::vector<TUnreadableRange> Unreadable;
    int JudgedAnswers = 0;
    int WrongAnswers = 0;
  };
  const auto run = [&](const std::vector<uint8_t>& bytes, const std::set<uint64_t>& bad, bool slowLater,
                       bool parallel) {
    TMemoryVolume volume(bytes);
    volume.BadSectors = bad;
    volume.Parallel = parallel;
    TBlockReader reader(volume, 512, bytes.size());
    // Slow later: after a while every read takes a second, as when a card's worn area
    // begins; the window then reads in order, in small pieces, on one thread.
    int reads = 0;
    TReadClock clock = [&, now = std::chrono::steady_clock::time_point{}]() mutable {
      if (slowLater && ++reads > 40) now += std::chrono::seconds(1);
      return now;
    };
    TScanWindow window(reader, 50 * MiB, 1, nullptr, clock);
    window.JudgeStartsWith(
        [](std::span<const uint8_t> piece, size_t positions, std::vector<uint32_t>& starts) {
          for (size_t i = 0; i < positions; ++i) {
            if (piece[i] == 0xA5 && piece[i + 3] == 0x5A) starts.push_back(static_cast<uint32_t>(i));
          }
        },
        4);
    window.Open();
    TRun got;
    while (!window.AtEnd()) {
      const int64_t position = window.Position;
      const auto span = window.FromPosition(4);
      const std::vector<uint8_t> piece(span.begin(), span.end());
      got.Served.insert(got.Served.end(), piece.begin(), piece.end());
      // Ask the judge from a few places in the stretch, as the search does after each start.
      for (int64_t from = 0; from + 4 <= static_cast<int64_t>(piece.size()); from += 250'001) {
        window.Position = position + from;
        const int64_t last = static_cast<int64_t>(piece.size()) - 4 - from;
        const int64_t answer = window.JudgedStart(last);
        if (answer == TScanWindow::NotJudged) continue;
        ++got.JudgedAnswers;
        int64_t truth = -1;
        for (int64_t p = from; p <= from + last && truth < 0; ++p) {
          if (isStart(piece.data() + p)) truth = p - from;
        }
        if (answer != truth) ++got.WrongAnswers;
      }
      window.Position = position + static_cast<int64_t>(piece.size());
      window.KeepFrom(window.Position);
      // Now and then the caller is busy, as with a picture to save: the read-ahead thread
      // gets ahead, and the caller then catches up.
      if (got.Served.size() % (7 * MiB) < piece.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    got.Unreadable = reader.UnreadableRanges();
    return got;
  };
  std::vector<uint8_t> bytes = CountingBytes(static_cast<size_t>(45 * MiB + 3000));
  for (size_t at = 1000; at + 4 < bytes.size(); at += 300'007) {
    bytes[at] = 0xA5;
    bytes[at + 3] = 0x5A;
  }
  // Ones across a piece's end, and at the last place a piece's judge covers.
  for (const size_t at : {3 * MiB - 2, 9 * MiB - 4}) {
    bytes[at] = 0xA5;
    bytes[at + 3] = 0x5A;
  }
  const std::set<uint64_t> noBadSectors;
  const std::set<uint64_t> badSectors = {(5 * MiB + 4096) / 512, (17 * MiB - 512) / 512, (17 * MiB) / 512,
                                         (30 * MiB + 100'000) / 512};
  const struct {
    std::set<uint64_t> Bad;
    bool SlowLater;
  } cases[] = {{noBadSectors, false}, {badSectors, false}, {noBadSectors, true}};
  for (const auto& [bad, slowLater] : cases) {
    SCOPED_TRACE(std::to_string(bad.size()) + (slowLater ? " bad sectors, slow later" : " bad sectors"));
    const TRun serial = run(bytes, bad, slowLater, false);
    const TRun parallel = run(bytes, bad, slowLater, true);
    ASSERT_EQ(serial.Served.size(), bytes.size());
    EXPECT_TRUE(parallel.Served == serial.Served);

    EXPECT_GT(parallel.JudgedAnswers, slowLater ? 10 : 100);
    EXPECT_EQ(parallel.WrongAnswers, 0);
    EXPECT_EQ(serial.WrongAnswers, 0);
    ASSERT_EQ(parallel.Unreadable.size(), serial.Unreadable.size());
    for (size_t i = 0; i < serial.Unreadable.size(); ++i) {
      EXPECT_EQ(parallel.Unreadable[i].Offset, serial.Unreadable[i].Offset);
      EXPECT_EQ(parallel.Unreadable[i].Length, serial.Unreadable[i].Length);
    }
  }
}

TEST(ScanWindow, ASearchPassesPiecesWithoutStartsWithoutTheirBytes) {
  // On an image file the memory of a piece whose judge found no start goes back at once, so
  // a few pieces go round in the processor's cache. A search passes such a piece by the
  // judge's word and tests the positions across its end from the edges kept of it; bytes a
  // carve asks for inside it are read again, and must be the volume's own.
  constexpr int64_t MiB = 1024 * 1024;
  constexpr int64_t Reach = 35;
  const auto isStart = [](const uint8_t* at) { return at[0] == 0xA5 && at[Reach - 1] == 0x5A; };
  std::vector<uint8_t> bytes(static_cast<size_t>(40 * MiB + 5000));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  for (size_t i = 0; i + Reach <= bytes.size(); ++i) {
    if (isStart(&bytes[i])) bytes[i] = 0;
  }
  const auto plant = [&](int64_t at) {
    bytes[static_cast<size_t>(at)] = 0xA5;
    bytes[static_cast<size_t>(at + Reach - 1)] = 0x5A;
  };
  // Starts inside two pieces, and ones the judges of their pieces do not cover: the last
  // judged position and the first one not judged before a piece's end, right at the end,
  // and one whose last byte is the next piece's first.
  std::set<int64_t> planted = {5 * MiB + 77, 20 * MiB + 1,         8 * MiB - Reach,     12 * MiB - Reach + 1,
                               17 * MiB - 1, 25 * MiB - Reach + 1, 30 * MiB - Reach + 2};
  for (const int64_t at : planted) plant(at);

  TMemoryVolume volume(bytes);
  volume.Parallel = true;
  volume.Rereadable = true;
  std::mutex readsLock;
  std::map<uint64_t, int> reads;
  volume.BeforeRead = [&](TMemoryVolume&, uint64_t offset, size_t) {
    std::lock_guard<std::mutex> guard(readsLock);
    ++reads[offset];
  };
  TBlockReader reader(volume, 512, bytes.size());
  TScanWindow window(reader, 8 * MiB, 1, nullptr, [] { return std::chrono::steady_clock::time_point{}; });
  window.JudgeStartsWith(
      [](std::span<const uint8_t> piece, size_t positions, std::vector<uint32_t>& starts) {
        for (size_t i = 0; i < positions; ++i) {
          if (piece[i] == 0xA5 && piece[i + Reach - 1] == 0x5A) starts.push_back(static_cast<uint32_t>(i));
        }
      },
      Reach);
  window.Open();
  // The carver's search, which looks at the judge's answer first and the bytes only where
  // the judge did not look.
  std::set<int64_t> found;
  int passed = 0;
  for (;;) {
    window.KeepFrom(window.Position);
    if (window.PassStartless()) {
      ++passed;
      continue;
    }
    const std::span<const uint8_t> span = window.FromPosition(Reach);
    if (span.size() < static_cast<size_t>(Reach)) break;
    const int64_t last = static_cast<int64_t>(span.size()) - Reach;
    int64_t start = window.JudgedStart(last);
    if (start == TScanWindow::NotJudged) {
      start = -1;
      for (int64_t p = 0; p <= last && start < 0; ++p) {
        if (isStart(span.data() + p)) start = p;
      }
    }
    if (start < 0) {
      window.Position += last + 1;
      continue;
    }
    found.insert(window.Position + start);
    const int64_t at = window.Position + start;
    // Carves from two starts read on into the next pieces, which had no start: one as the
    // joiner does, one as the header walk does.
    if (at == 5 * MiB + 77) {
      const std::span<const uint8_t> range = window.Range(at, at + 2 * MiB);
      EXPECT_TRUE(std::equal(range.begin(), range.end(), bytes.begin() + at));
    }
    if (at == 20 * MiB + 1) {
      bool same = true;
      for (window.Position = at; window.Position < at + 2 * MiB;) {
        const std::span<const uint8_t> walk = window.FromPosition(4);
        same = same && std::equal(walk.begin(), walk.end(), bytes.begin() + window.Position);
        window.Position += std::min<int64_t>(static_cast<int64_t>(walk.size()), 300'000);
      }
      EXPECT_TRUE(same);
    }
    window.Position = at + 1;
  }
  EXPECT_EQ(found, planted);
  EXPECT_GT(passed, 30);
  // Read twice: the pieces without a start that the carves ran into, and no other whole
  // piece (the volume's short last piece is read in order, at its end, as before).
  std::set<uint64_t> again;
  for (const auto& [offset, count] : reads) {
    if (count > 1 && offset + MiB <= bytes.size()) again.insert(offset);
  }
  EXPECT_EQ(again, (std::set<uint64_t>{6 * MiB, 21 * MiB, 22 * MiB}));
}

TEST(ScanWindow, APieceGivenBackThatCannotBeReadAgainFailsItsRequestsNeverServesOtherBytes) {
  constexpr int64_t MiB = 1024 * 1024;
  TMemoryVolume volume(std::vector<uint8_t>(static_cast<size_t>(12 * MiB), 0x11));
  volume.Parallel = true;
  volume.Rereadable = true;
  // The piece at 5 MiB reads once; every read of it after that fails.
  std::atomic<int> readsOfIt{0};
  volume.BeforeRead = [&](TMemoryVolume&, uint64_t offset, size_t) {
    if (offset == 5 * MiB && ++readsOfIt > 1) throw std::system_error(EIO, std::generic_category(), "read");
  };
  TBlockReader reader(volume, 512, volume.Bytes.size());
  TScanWindow window(reader, 8 * MiB, 1, nullptr, [] { return std::chrono::steady_clock::time_point{}; });
  window.JudgeStartsWith([](std::span<const uint8_t>, size_t, std::vector<uint32_t>&) {}, 4);
  window.Open();
  while (window.Position < 7 * MiB) {
    if (!window.PassStartless()) window.Position += static_cast<int64_t>(window.FromPosition(4).size()) - 3;
  }
  ASSERT_EQ(readsOfIt.load(), 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    window.Position = 5 * MiB + 100;
    EXPECT_THROW(window.FromPosition(4), std::system_error) << "attempt " << attempt;
  }
  EXPECT_THROW(window.Range(5 * MiB - 10, 5 * MiB + 1000), std::system_error);
  // Its first and last bytes were kept when it was given back: those need no read.
  const std::span<const uint8_t> edge = window.Range(5 * MiB - 10, 5 * MiB + 10);
  EXPECT_TRUE(std::all_of(edge.begin(), edge.end(), [](uint8_t b) { return b == 0x11; }));
  // The bytes of the pieces around it come back as they are.
  const std::span<const uint8_t> before = window.Range(4 * MiB, 5 * MiB);
  EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](uint8_t b) { return b == 0x11; }));
}

TEST(ReadPacer, PiecesFollowTheSourcesRate) {
  constexpr int64_t KiB = 1024;
  constexpr int64_t MiB = 1024 * KiB;
  // Reads at a rate in bytes per second (0: too quick for the clock), each of the piece the
  // pacer asks for or of `Bytes`.
  struct TPhase {
    double BytesPerSecond;
    int Reads;
    int64_t Bytes = 0;
  };
  struct TCase {
    const char* Name;
    int64_t Largest;
    std::vector<TPhase> Phases;
    int64_t Piece;
    bool Slow;
  } cases[] = {
      {"a fast source works up to the largest read", 8 * MiB, {{0, 7}}, 8 * MiB, false},
      {"a fast source a read short of it", 8 * MiB, {{0, 6}}, 4 * MiB, false},
      {"a USB 2 reader at 20 MiB/s drops to 0.2 s pieces", 8 * MiB, {{0, 7}, {20.0 * MiB, 1}}, 4 * MiB, true},
      {"and stays there", 8 * MiB, {{0, 7}, {20.0 * MiB, 9}}, 4 * MiB, true},
      {"an old card at 3 MiB/s, from the start", 8 * MiB, {{3.0 * MiB, 12}}, 256 * KiB, true},
      {"whose first 64 KiB read is too short to tell", 8 * MiB, {{3.0 * MiB, 1}}, 128 * KiB, false},
      {"a fast source's short read held up 20 ms", 8 * MiB, {{0, 7}, {64.0 * KiB / 0.02, 1, 64 * KiB}}, 8 * MiB,
       false},
      {"an old card at 3 MiB/s, after fast reads", 8 * MiB, {{0, 7}, {3.0 * MiB, 1}}, 512 * KiB, true},
      {"a damaged card at 100 KiB/s gets the smallest piece", 8 * MiB, {{0, 7}, {100.0 * KiB, 3}}, 64 * KiB, true},
      {"a minute-long rescue, then fast reads again", 8 * MiB, {{0, 7}, {64.0 * KiB / 60, 1}}, 64 * KiB, true},
      {"back up to the largest read", 8 * MiB, {{0, 7}, {64.0 * KiB / 60, 1}, {0, 7}}, 8 * MiB, false},
      {"a block below the smallest piece is read whole", 4608, {{0, 2}, {1000, 2}}, 4608, false},
      {"a largest read that is no power of two", 3 * MiB + 512, {{0, 7}}, 3 * MiB + 512, false},
      {"and shrinks to one", 3 * MiB + 512, {{0, 7}, {3.0 * MiB, 1}}, 512 * KiB, true},
  };
  for (const TCase& c : cases) {
    TReadPacer pacer(c.Largest);
    for (const TPhase& phase : c.Phases) {
      for (int i = 0; i < phase.Reads; ++i) {
        const int64_t bytes = phase.Bytes != 0 ? phase.Bytes : pacer.PieceBytes();
        pacer.Took(bytes, phase.BytesPerSecond == 0 ? 0 : static_cast<double>(bytes) / phase.BytesPerSecond);
      }
    }
    EXPECT_EQ(pacer.PieceBytes(), c.Piece) << c.Name;
    EXPECT_EQ(pacer.SourceIsSlow(), c.Slow) << c.Name;
  }
}

// A volume whose reads take simulated time at a fixed rate, on a clock the window reads,
// with a gate that holds reads from an offset on until the test opens it.
struct TPacedVolume {
  TPacedVolume(size_t bytes, double bytesPerSecond, int64_t gateAt)
      : Volume(CountingBytes(bytes)), BytesPerSecond(bytesPerSecond), GateAt(gateAt) {
    Volume.BeforeRead = [this](test::TMemoryVolume&, uint64_t offset, size_t length) {
      if (BytesPerSecond > 0) Now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(length) / BytesPerSecond));
      std::unique_lock<std::mutex> guard(Lock);
      Reads.push_back(static_cast<int64_t>(length));
      // Never stuck for good: a window that waits for the held bytes shows as a timeout,
      // after which the gate stays open.
      if (static_cast<int64_t>(offset) >= GateAt &&
          !GateOpened.wait_for(guard, std::chrono::seconds(10), [this] { return Open; })) {
        GateTimedOut = true;
        Open = true;
      }
    };
  }
  TReadClock Clock() {
    return [this] { return Now; };
  }
  void OpenGate() {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Open = true;
    }
    GateOpened.notify_all();
  }
  std::vector<int64_t> ReadsSoFar() {
    std::lock_guard<std::mutex> guard(Lock);
    return Reads;
  }

  TMemoryVolume Volume;
  double BytesPerSecond;
  int64_t GateAt;
  std::chrono::steady_clock::time_point Now{};  // the read-ahead thread's only
  std::mutex Lock;
  std::condition_variable GateOpened;
  bool Open = false;
  bool GateTimedOut = false;
  std::vector<int64_t> Reads;
};

TEST(ScanWindow, ASlowSourceIsServedPieceByPieceBeforeItsWholeReadIsIn) {
  // 3 MiB/s, like an old card: the first 8 MiB read would take almost three seconds.
  constexpr int64_t block = TScanWindow::MaxReadBytes;
  constexpr int64_t held = 2 * 1024 * 1024;  // reads from here on wait for the test
  TPacedVolume source(2 * block, 3.0 * 1024 * 1024, held);
  TBlockReader reader(source.Volume, 512, source.Volume.Bytes.size());
  TScanWindow window(reader, block, 50, nullptr, source.Clock());
  window.Open();
  // The bytes before the held reads come, and count as scanned, while the rest of their
  // 8 MiB read is still to come.
  window.Position = held - 1;
  const std::span<const uint8_t> last = window.FromPosition(1);
  ASSERT_FALSE(last.empty());
  EXPECT_TRUE(std::equal(last.begin(), last.end(), source.Volume.Bytes.begin() + (held - 1)));
  EXPECT_EQ(window.BytesScanned.load(), static_cast<uint64_t>(held - 1));
  EXPECT_EQ(window.ReadCount, 1);
  for (int64_t length : source.ReadsSoFar()) {
    EXPECT_LE(length, 256 * 1024) << "a read of the slow source takes at most a quarter second";
  }
  {
    std::lock_guard<std::mutex> guard(source.Lock);
    EXPECT_FALSE(source.GateTimedOut) << "the window waited for bytes it did not need";
  }
  source.OpenGate();
  // Every byte comes through once the source goes on, pieces or not.
  std::vector<uint8_t> seen;
  window.Position = 0;
  for (;;) {
    const std::span<const uint8_t> bytes = window.FromPosition(1);
    if (bytes.empty()) break;
    seen.insert(seen.end(), bytes.begin(), bytes.end());
    window.Position += static_cast<int64_t>(bytes.size());
  }
  EXPECT_TRUE(seen == source.Volume.Bytes);
  EXPECT_EQ(window.ReadCount, 3);
  EXPECT_EQ(window.BytesScanned.load(), source.Volume.Bytes.size());
}

TEST(ScanWindow, AFastSourceIsReadInTheLargestPieces) {
  constexpr int64_t block = TScanWindow::MaxReadBytes;
  // Smaller than the ring, so the read-ahead never waits for room.
  TPacedVolume source(3 * block, 0, 3 * block);
  TBlockReader reader(source.Volume, 512, source.Volume.Bytes.size());
  TScanWindow window(reader, 2 * block, 1, nullptr, source.Clock());
  window.Open();
  window.Position = 3 * block - 1;
  ASSERT_EQ(window.FromPosition(1).size(), 1u);
  const std::vector<int64_t> reads = source.ReadsSoFar();
  // The first ring piece is read in pieces that work their way up from the smallest; every
  // read after it fills a whole ring piece, the largest a read takes.
  constexpr int64_t piece = TScanWindow::RingPieceBytes;
  int64_t offset = 0;
  size_t i = 0;
  for (; i < reads.size() && offset < piece; ++i) offset += reads[i];
  EXPECT_EQ(offset, piece);
  EXPECT_LE(i, 9u) << "pieces double on a fast source";
  EXPECT_EQ(std::vector<int64_t>(reads.begin() + static_cast<ptrdiff_t>(i), reads.end()),
            std::vector<int64_t>(static_cast<size_t>(3 * block / piece - 1), piece));
}

}  // namespace
}  // namespace fennolux
