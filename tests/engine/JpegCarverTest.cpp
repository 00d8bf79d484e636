// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <random>

#include "engine/JpegCarverUnit.h"
#include "tests/engine/ReferenceCarver.h"
#include "tests/support/JpegBuilder.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/RealJpeg.h"

namespace fennolux {
namespace {

using test::Append;
using test::MakeNoise;
using test::TJpegBuilder;
using test::MakePicture;
using test::TFirstSegment;
using test::TPictureShape;
using TPictures = std::vector<std::vector<uint8_t>>;

// A clock on which every read takes a second: the slowest source, read in the smallest
// pieces, each handed to the carver as it arrives.
TReadClock SlowClock() {
  return [now = std::chrono::steady_clock::time_point{}]() mutable { return now += std::chrono::seconds(1); };
}

std::vector<test::TCarvedPicture> CarveWithOffsets(const std::vector<uint8_t>& bytes, int64_t blockSize = 4096,
                                                  const std::function<void(std::atomic<bool>&)>& onBlock = nullptr,
                                                  TReadClock clock = {}, bool parallelReads = false) {
  test::TMemoryVolume volume(bytes);
  volume.Parallel = parallelReads;
  TBlockReader reader(volume, 512, bytes.size());
  std::atomic<bool> abort{false};
  TScanWindow window(
      reader, blockSize, 1,
      [&] {
        if (onBlock) onBlock(abort);
      },
      std::move(clock));
  window.Open();
  std::vector<test::TCarvedPicture> kept;
  TJpegCarver carver(window, abort, [&](std::span<const uint8_t> p, uint64_t offset) {
    kept.push_back({offset, {p.begin(), p.end()}});
  });
  carver.Run();
  return kept;
}

TPictures Carve(const std::vector<uint8_t>& bytes, int64_t blockSize = 4096,
                const std::function<void(std::atomic<bool>&)>& onBlock = nullptr) {
  TPictures pictures;
  for (auto& picture : CarveWithOffsets(bytes, blockSize, onBlock)) pictures.push_back(std::move(picture.Bytes));
  return pictures;
}

std::vector<test::TCarvedPicture> CarveReference(const std::vector<uint8_t>& bytes, int64_t blockSize) {
  test::TMemoryVolume volume(bytes);
  TBlockReader reader(volume, 512, bytes.size());
  TScanWindow window(reader, blockSize, 1, nullptr);
  window.Open();
  return test::CarveByteByByte(window);
}

// The part of a picture up to and including the end of its header segments, for cutting
// pictures short inside the header.
std::vector<uint8_t> HeadOf(const std::vector<uint8_t>& picture, size_t bytes) {
  return {picture.begin(), picture.begin() + static_cast<long>(bytes)};
}

TEST(JpegCarver, CarvesEachKindOfPictureAsTheRulesSay) {
  const auto exif = MakePicture({.First = TFirstSegment::Exif, .Seed = 1});
  const auto jfif = MakePicture({.First = TFirstSegment::Jfif, .Seed = 2});
  const auto xmp = MakePicture({.First = TFirstSegment::Xmp, .Seed = 3});
  const auto thumb = MakePicture({.First = TFirstSegment::Exif, .Thumbnail = true, .Seed = 4});
  const auto progressive = MakePicture({.First = TFirstSegment::Jfif, .EntropyBytes = 9000, .Scans = 4, .Seed = 5});
  const auto quantFirst = MakePicture({.First = TFirstSegment::QuantisationTable, .Seed = 6});
  const auto app2First = MakePicture({.First = TFirstSegment::App2, .Seed = 7});
  const auto noise = MakeNoise(3000, 9);

  std::vector<uint8_t> headerNotFF = MakePicture({.Seed = 10});
  headerNotFF[26] = 0x00;  // the FF of the segment after the 24-byte APP1
  std::vector<uint8_t> cutInScan = HeadOf(exif, exif.size() - 500);

  struct TCase {
    const char* Name;
    std::vector<std::vector<uint8_t>> Parts;
    TPictures Expected;
  } cases[] = {
      {"exif", {noise, exif, noise}, {exif}},
      {"jfif", {noise, jfif}, {jfif}},
      {"xmp", {xmp, noise}, {xmp}},
      {"thumbnail inside APP1 neither ends nor is carved", {noise, thumb, noise}, {thumb}},
      {"progressive, all scans", {progressive}, {progressive}},
      {"back to back", {exif, jfif, xmp}, {exif, jfif, xmp}},
      {"no identifier in the first segment", {quantFirst, noise, app2First, noise}, {}},
      {"header cut short by the next picture", {HeadOf(exif, 26), jfif}, {jfif}},
      {"header cut short, noise, then a picture", {HeadOf(exif, 26), noise, xmp}, {xmp}},
      {"header segment without FF", {headerNotFF, exif}, {exif}},
      {"scan cut short by the next picture", {cutInScan, jfif, noise}, {jfif}},
      {"scan cut short, noise, then a picture", {cutInScan, noise, exif}, {exif}},
      {"end of data inside a picture", {noise, HeadOf(exif, exif.size() - 1)}, {}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes;
    for (const auto& part : c.Parts) Append(bytes, part);
    for (int64_t blockSize : {4096, 4608, 1 << 20}) {
      EXPECT_EQ(Carve(bytes, blockSize), c.Expected) << c.Name << ", blocks of " << blockSize;
    }
  }
}

TEST(JpegCarver, TheSearchFindsEachKindOfStartInEveryPlaceOfItsVectors) {
  // The vector filters test 32 or 64 places at a time, and the identifiers through a table
  // keyed on their second bytes: every kind of start, in every place of two vectors, after
  // near misses (an identifier whose first or second byte is another one's, or shares its
  // low hex digit) that must not stop the search early. The identifiers stand without a
  // start marker before them, as in a picture's second segment, so that only their own test
  // finds them.
  const std::vector<uint8_t> starts[] = {
      {0x11, 0x22, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0},
      {0x11, 0x22, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0},
      {0x11, 0x22, 0xFF, 0xE1, 0x01, 0x00, 'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e',
       '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0},
      {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43},
  };
  const std::vector<uint8_t> nearMisses[] = {
      {'E', 'F', 'i', 'f', 0, 0}, {'J', 'x', 'I', 'F', 0}, {'h', 'F', 't', 'p'}, {'E', 'H', 'i', 'f'},
      {'J', 'V', 'I', 'F'},       {'h', 0xF4, 't', 'p'},  {'e', 'x', 'i', 'f'}, {0xFF, 0xD9, 0xFF, 0xDB},
  };
  for (const auto& start : starts) {
    for (size_t at = 0; at < 160; ++at) {
      std::vector<uint8_t> bytes(at + 64 + 35, 0);
      // Near misses before the start, each at its own place, so none lines up with it.
      for (size_t miss = 0; miss < std::size(nearMisses) && 8 * miss + 8 <= at; ++miss) {
        std::copy(nearMisses[miss].begin(), nearMisses[miss].end(), bytes.begin() + static_cast<long>(8 * miss + 2));
      }
      // And two that pass the two-byte test but not the whole one, shortly before the start:
      // the search must go on past them, also within the vector that holds them.
      if (at >= 30) {
        const uint8_t exit[] = {'E', 'x', 'i', 't'};
        const uint8_t marker[] = {0xFF, 0xD8, 0x00};
        std::copy(std::begin(exit), std::end(exit), bytes.begin() + static_cast<long>(at - 14));
        std::copy(std::begin(marker), std::end(marker), bytes.begin() + static_cast<long>(at - 30));
      }
      std::copy(start.begin(), start.end(), bytes.begin() + static_cast<long>(at));
      EXPECT_EQ(TJpegCarver::FindFirstStart(bytes, bytes.size() - 35), static_cast<int64_t>(at))
          << "start " << std::hex << int{start[3]} << std::dec << " at " << at;
    }
  }
}

TEST(JpegCarver, PicturesAcrossBlockEndsComeOutWhole) {
  // Slide a picture over a block end one byte at a time: every split point of its
  // header, scan and end marker meets the block end once.
  const auto picture = MakePicture({.EntropyBytes = 300, .Thumbnail = true, .Seed = 11});
  for (size_t lead = 4096 - picture.size() - 40; lead < 4096 + 60; ++lead) {
    std::vector<uint8_t> bytes(lead, 0x00);
    Append(bytes, picture);
    Append(bytes, picture);
    Append(bytes, MakeNoise(5000, 1));
    ASSERT_EQ(Carve(bytes, 4096), (TPictures{picture, picture})) << "lead " << lead;
  }
}

TEST(JpegCarver, PicturesAcrossTheRingsEndComeOutWhole) {
  // The window's ring wraps round after some MiB: pictures, a dropped carve and its rescan
  // across that point, with blocks that do not divide the ring, and a slow source whose
  // pieces cross it.
  const struct {
    int64_t BlockSize;
    bool Slow;
  } runs[] = {{4608, false}, {1 << 20, false}, {(1 << 20) + 512, true}};
  for (const auto [blockSize, slow] : runs) {
    test::TMemoryVolume probeVolume({});
    TBlockReader probeReader(probeVolume, 512, 0);
    TScanWindow probe(probeReader, blockSize, 1, nullptr);
    probe.Open();
    const auto ring = static_cast<size_t>(probe.RingBytes());
    const auto first = MakePicture({.EntropyBytes = 30'000, .Seed = 61});
    const auto second = MakePicture({.First = TFirstSegment::Xmp, .EntropyBytes = 20'000, .Seed = 62});
    std::vector<uint8_t> bytes = MakeNoise(ring - 10'000, 63);
    Append(bytes, first);
    // A start whose stale length jumps over the second picture's start.
    Append(bytes, {0x11, 0x22, 0xFF, 0xE1, 0x10, 0x00, 'E', 'x', 'i', 'f', 0, 0, 0x01, 0x02});
    Append(bytes, second);
    Append(bytes, MakeNoise(5000, 64));
    const auto carved = CarveWithOffsets(bytes, blockSize, nullptr, slow ? SlowClock() : TReadClock{});
    EXPECT_EQ(carved, CarveReference(bytes, blockSize)) << "blocks of " << blockSize;
    ASSERT_EQ(carved.size(), 2u) << "blocks of " << blockSize;
    EXPECT_EQ(carved[0].Bytes, first);
    EXPECT_EQ(carved[1].Bytes, second);
  }
}

TEST(JpegCarver, BigSegmentsAcrossSmallBlocks) {
  const auto picture = MakePicture({.App1Padding = 65'000, .Seed = 12});
  std::vector<uint8_t> bytes = MakeNoise(1000, 2);
  Append(bytes, picture);
  Append(bytes, picture);
  for (int64_t blockSize : {4096, 66'048}) EXPECT_EQ(Carve(bytes, blockSize), (TPictures{picture, picture}));
}

// A picture of exactly `total` bytes whose entropy-coded data holds no FF at all.
std::vector<uint8_t> PictureOfSize(size_t total) {
  std::vector<uint8_t> picture = MakePicture({.EntropyBytes = 0, .Seed = 13});
  picture.resize(picture.size() - 2);
  std::vector<uint8_t> filler = MakeNoise(total - picture.size() - 2, 4);
  for (auto& b : filler) b = b == 0xFF ? 0x7F : b;
  Append(picture, filler);
  Append(picture, {0xFF, 0xD9});
  return picture;
}

TEST(JpegCarver, SizeLimitInTheScanCountsBytesBeforeTheEndMarker) {
  const size_t max = TJpegCarver::MaxPictureSize;
  const auto fits = PictureOfSize(max + 2);
  const auto tooBig = PictureOfSize(max + 3);
  const auto after = MakePicture({.Seed = 14});
  std::vector<uint8_t> bytes = fits;
  Append(bytes, tooBig);
  Append(bytes, after);
  EXPECT_EQ(Carve(bytes, 1 << 20), (TPictures{fits, after}));
}

TEST(JpegCarver, SizeLimitInTheHeaderWalkDropsTheCarve) {
  // 241 APP segments of 65,535 bytes pass 15 MiB inside the header.
  std::vector<uint8_t> huge = HeadOf(MakePicture({.Seed = 15}), 2 + 4 + 28);
  std::vector<uint8_t> app(65'537, 0x41);
  app[0] = 0xFF, app[1] = 0xEF, app[2] = 0xFF, app[3] = 0xFF;
  for (int i = 0; i < 241; ++i) Append(huge, app);
  const auto tail = MakePicture({.Seed = 16});
  std::vector<uint8_t> bytes = huge;
  Append(bytes, tail);
  EXPECT_EQ(Carve(bytes, 1 << 20), (TPictures{tail}));
}

TEST(JpegCarver, AbortDropsTheCarveInProgress) {
  const auto picture = MakePicture({.EntropyBytes = 20'000, .Seed = 17});
  std::vector<uint8_t> bytes = MakeNoise(1000, 5);
  Append(bytes, picture);
  // The first read after the start is the read-ahead inside the picture.
  EXPECT_TRUE(Carve(bytes, 4096, [](std::atomic<bool>& abort) { abort = true; }).empty());
  EXPECT_EQ(Carve(bytes, 4096).size(), 1u);
}

TEST(JpegCarver, GivesTheSamePicturesAsTheByteByByteRules) {
  std::mt19937 random(2024);
  for (int round = 0; round < 12; ++round) {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> intact;
    bool previousDamaged = false;
    for (int i = 0; i < 25; ++i) {
      Append(bytes, MakeNoise(random() % 6000, random()));
      TPictureShape shape;
      shape.First = static_cast<TFirstSegment>(random() % 5);
      shape.EntropyBytes = random() % 9000;
      shape.Thumbnail = random() % 3 == 0;
      shape.Scans = 1 + static_cast<int>(random() % 3);
      shape.Seed = random();
      auto picture = MakePicture(shape);
      const int damage = static_cast<int>(random() % 4);
      if (damage == 0) picture.resize(random() % picture.size());  // cut short anywhere
      if (damage == 1) picture[random() % picture.size()] = static_cast<uint8_t>(random());
      // A damaged length field in the picture before may carry a carve over this one;
      // only pictures after a sound neighbour are sure to come back.
      const bool findable = shape.First != TFirstSegment::QuantisationTable && shape.First != TFirstSegment::App2;
      if (damage > 1 && findable && !previousDamaged) intact.push_back(picture);
      previousDamaged = damage <= 1;
      Append(bytes, picture);
    }
    for (int64_t blockSize : {4096, 4608, 66'048}) {
      const auto fast = CarveWithOffsets(bytes, blockSize);
      ASSERT_EQ(fast, CarveReference(bytes, blockSize)) << "round " << round << ", blocks of " << blockSize;
      for (const auto& picture : intact) {
        EXPECT_TRUE(std::any_of(fast.begin(), fast.end(), [&](const auto& p) { return p.Bytes == picture; }))
            << "round " << round;
      }
    }
    // Large blocks from a slow source: the carver gets each 64 KiB piece as it arrives.
    ASSERT_EQ(CarveWithOffsets(bytes, 1 << 20, nullptr, SlowClock()), CarveReference(bytes, 1 << 20))
        << "round " << round << ", a slow source";
  }
}

TEST(JpegCarver, StartsFoundByThePiecesReadersGiveTheSamePictures) {
  // Whole 1 MiB pieces are searched by the thread that read them, on a file or disk by either
  // of two; the carver searches only across a piece's end. Pictures of every kind of start
  // on each side of a piece's end, across it, and on the last places a piece's own search
  // covers, among noise: the same pictures as the byte-by-byte rules, read on one thread or two.
  constexpr size_t MiB = 1024 * 1024;
  constexpr size_t reach = IdentifierOffset + IdentifierWindow;
  std::vector<uint8_t> bytes = MakeNoise(9 * MiB, 71);
  uint32_t seed = 72;
  size_t findable = 0;
  for (size_t piece = 1; piece < 8; ++piece) {
    const size_t end = piece * MiB;
    const size_t at[] = {end - reach - 1, end - reach, end - reach + 1, end - 3, end + 1};
    const size_t start = at[piece % std::size(at)];
    const auto first = static_cast<TFirstSegment>(piece % 5);
    // Starts without an identifier are kept only when they decode, which these do not.
    findable += first != TFirstSegment::QuantisationTable && first != TFirstSegment::App2 ? 2 : 1;
    const auto picture = MakePicture({.First = first, .EntropyBytes = 2000, .Seed = seed++});
    std::copy(picture.begin(), picture.end(), bytes.begin() + static_cast<long>(start));
    const auto before = MakePicture({.First = TFirstSegment::Exif, .EntropyBytes = 5000, .Seed = seed++});
    std::copy(before.begin(), before.end(), bytes.begin() + static_cast<long>(end - 200'000));
  }
  for (const int64_t blockSize : {int64_t{1} << 20, int64_t{50} << 20}) {
    const auto reference = CarveReference(bytes, blockSize);
    EXPECT_EQ(reference.size(), findable);
    for (const bool parallel : {false, true}) {
      EXPECT_EQ(CarveWithOffsets(bytes, blockSize, nullptr, {}, parallel), reference)
          << "blocks of " << blockSize << (parallel ? ", two threads" : ", one thread");
    }
  }
}

TEST(JpegCarver, ANewerPictureOverAnOlderOnesTailComesBackWhole) {
  // The older picture's APP1 is long (EXIF with padding); the newer one, longer than that
  // APP1, was written over it from byte 100 on. The older carve steps by its stale APP1
  // length over the newer picture's start and lands in the newer picture's scan, where no
  // segment begins: the carve breaks there, behind the newer start.
  const auto older = MakePicture({.EntropyBytes = 4000, .App1Padding = 3000, .Seed = 21});
  const auto newer = MakePicture({.First = TFirstSegment::Jfif, .EntropyBytes = 6000, .Seed = 22});
  std::vector<uint8_t> card = MakeNoise(3000, 23);
  const size_t olderAt = card.size();
  Append(card, older);
  const size_t newerAt = olderAt + 100;
  card.resize(std::max(card.size(), newerAt + newer.size()));
  std::copy(newer.begin(), newer.end(), card.begin() + static_cast<long>(newerAt));
  Append(card, MakeNoise(2000, 24));
  const size_t landing = olderAt + 4 + (older[4] << 8 | older[5]);
  ASSERT_GT(landing, newerAt + 200) << "the stale length must reach into the newer scan";
  ASSERT_NE(card[landing], 0xFF);

  for (int64_t blockSize : {4096, 1 << 20}) {
    const auto carved = CarveWithOffsets(card, blockSize);
    ASSERT_EQ(carved.size(), 1u) << "blocks of " << blockSize;
    EXPECT_EQ(carved[0].Bytes, newer);
    EXPECT_EQ(carved[0].Offset, newerAt);
    EXPECT_EQ(carved, CarveReference(card, blockSize));
  }
}

TEST(JpegCarver, EachMarkerPairInTheScanPassesBreaksOrEnds) {
  enum TEffect { Passes, Breaks, Ends };
  const struct {
    std::vector<uint8_t> Pair;
    TEffect Effect;
  } rows[] = {
      {{0xFF, 0x00}, Passes}, {{0xFF, 0x01}, Passes}, {{0xFF, 0x02}, Breaks}, {{0xFF, 0x50}, Breaks},
      {{0xFF, 0xBF}, Breaks}, {{0xFF, 0xC0}, Passes}, {{0xFF, 0xC4}, Passes}, {{0xFF, 0xD0}, Passes},
      {{0xFF, 0xD7}, Passes}, {{0xFF, 0xD8}, Breaks}, {{0xFF, 0xD9}, Ends},   {{0xFF, 0xDA}, Passes},
      {{0xFF, 0xFE}, Passes}, {{0xFF, 0xFF, 0x00}, Passes}, {{0xFF, 0xFF, 0xFF, 0xD8}, Breaks},
      {{0xFF, 0xFF, 0xFF, 0xD9}, Ends},
  };
  const auto head = TJpegBuilder().Soi().Jfif().Segment(0xDA, {1, 1, 0, 0, 63, 0}).Build();
  for (const auto& row : rows) {
    // Every place of the pair against the 32-byte steps of the vector scan.
    for (size_t lead = 0; lead < 70; lead += 3) {
      std::vector<uint8_t> before(lead, 0x5A);
      std::vector<uint8_t> after(lead % 7 * 10 + 40, 0x3C);
      std::vector<uint8_t> picture = head;
      Append(picture, before);
      Append(picture, row.Pair);
      Append(picture, after);
      Append(picture, {0xFF, 0xD9});
      std::vector<uint8_t> card = MakeNoise(517, 31);
      Append(card, picture);
      Append(card, MakeNoise(300, 32));
      TPictures expected;
      if (row.Effect == Passes) expected = {picture};
      if (row.Effect == Ends) expected = {std::vector<uint8_t>(picture.begin(), picture.end() - static_cast<long>(after.size()) - 2)};
      for (int64_t blockSize : {64, 4096}) {
        ASSERT_EQ(Carve(card, blockSize), expected)
            << "pair " << std::hex << int(row.Pair[1]) << " after " << std::dec << lead << " bytes, blocks of "
            << blockSize;
      }
    }
  }
}

// Crafted stretches the remembered path has to handle: many starts whose first two bytes are
// not a start marker (so nothing breaks a carve that runs over them), scans without an end,
// lengthless and tiny segments, fill bytes, long segments, all mixed with noise.
std::vector<uint8_t> CraftedMix(std::mt19937& random, size_t pieces) {
  const std::vector<uint8_t> fakeStart = {0x11, 0x22, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < pieces; ++i) {
    switch (random() % 9) {
      case 0: Append(bytes, fakeStart); break;
      case 1: Append(bytes, {0xFF, 0xD8}); Append(bytes, {fakeStart.begin() + 2, fakeStart.end()}); break;
      case 2: Append(bytes, {0xFF, 0xDA, 0x00, 0x04, 0x01, 0x02}); break;
      case 3: for (int k = random() % 20; k >= 0; --k) Append(bytes, {0xFF, static_cast<uint8_t>(random() % 2 ? 0x01 : 0xD3)}); break;
      case 4: Append(bytes, {0xFF, 0xE4, 0x00, static_cast<uint8_t>(random() % 4)}); break;
      case 5: Append(bytes, std::vector<uint8_t>(random() % 100, 0xFF)); break;
      case 6: Append(bytes, {0xFF, 0xD9}); break;
      case 7: Append(bytes, {0xFF, 0xEE, static_cast<uint8_t>(random() % 3), static_cast<uint8_t>(random())}); break;
      default: Append(bytes, MakeNoise(random() % 300, random())); break;
    }
  }
  return bytes;
}

TEST(JpegCarver, RememberedPathsGiveTheSamePicturesAsTheByteByByteRules) {
  std::mt19937 random(77);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> bytes = CraftedMix(random, 400);
    Append(bytes, MakePicture({.Seed = static_cast<uint32_t>(round)}));
    Append(bytes, CraftedMix(random, 100));
    for (int64_t blockSize : {64, 4096}) {
      ASSERT_EQ(CarveWithOffsets(bytes, blockSize), CarveReference(bytes, blockSize))
          << "round " << round << ", blocks of " << blockSize;
    }
  }
}

TEST(JpegCarver, TheWalkOverTheSmallestSegmentsPassesTheHeadersOneByOneWould) {
  // Chains of 2-byte and 4-byte segments with, now and then, a header of another size, one
  // that ends the walk or a byte that is no header; the shortcut is asked from every place.
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < 600) {
      const uint32_t kind = random() % 100;
      if (kind < 45) {
        Append(bytes, {0xFF, static_cast<uint8_t>(kind % 2 == 0 ? 0x01 : 0xD0 + kind % 10)});
      } else if (kind < 90) {
        Append(bytes, {0xFF, static_cast<uint8_t>(0xE0 + kind % 32), 0x00, 0x02});
      } else {
        static const std::vector<uint8_t> others[] = {
            {0xFF, 0xE1, 0x00, 0x03, 0x00}, {0xFF, 0xE1, 0x02, 0x02}, {0xFF, 0xE2, 0x00, 0x00}, {0xFF, 0xD8},
            {0xFF, 0xDA, 0x00, 0x02},       {0x00, 0x02},             {0x12}};
        Append(bytes, others[random() % std::size(others)]);
      }
    }
    for (size_t from = 0; from + 130 <= bytes.size(); ++from) {
      uint64_t expectedPassed[2] = {0, 0};
      int64_t k = 0;
      while (k < 128) {
        const uint8_t* header = bytes.data() + from + k;
        if (header[0] != 0xFF || header[1] == 0xD8 || header[1] == 0xDA) break;
        const bool lengthless = header[1] < 0x02 || (header[1] >= 0xD0 && header[1] <= 0xD9);
        if (!lengthless && (header[2] != 0 || header[3] != 2)) break;
        expectedPassed[k / 64] |= uint64_t{1} << (k % 64);
        k += lengthless ? 2 : 4;
      }
      for (const bool anyProcessor : {false, true}) {
        uint64_t passed[2] = {0, 0};
        ASSERT_EQ(TJpegCarver::WalkSmallestSegments(bytes.data() + from, passed, anyProcessor), k)
            << "round " << round << " from " << from;
        ASSERT_EQ(passed[0], expectedPassed[0]) << "round " << round << " from " << from;
        ASSERT_EQ(passed[1], expectedPassed[1]) << "round " << round << " from " << from;
      }
    }
  }
}

TEST(JpegCarver, LongChainsOfSmallHeaderSegmentsGiveWhatTheByteByByteRulesGive) {
  // Long chains of header segments of every small size, markers without a length among
  // them, now and then a longer segment, a start of scan, a second start marker or a byte
  // that is no marker; half of them lead on into a real picture's segments, which come back
  // only when the walk went the whole way right. The walk along such chains takes
  // shortcuts, and they must end where the rules end. Half the chains are of the smallest
  // segments only (2 and 4 bytes) but for a rare other one: they have a shortcut of their own.
  std::mt19937 random(91);
  const std::vector<uint8_t> start = {0x11, 0x22, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
  for (int round = 0; round < 30; ++round) {
    std::vector<uint8_t> bytes = MakeNoise(random() % 500, random());
    for (int chain = 0; chain < 12; ++chain) {
      Append(bytes, start);
      const bool smallest = random() % 2 == 0;
      for (int segment = static_cast<int>(random() % 400); segment > 0; --segment) {
        const uint32_t kind = random() % 1000;
        if (smallest && kind >= 990 && kind < 995) {
          // Another start inside the chain, whose walk joins the chain's own.
          Append(bytes, {start.begin() + 2, start.end()});
        } else if (smallest && kind < 995) {
          const uint8_t marker = kind < 400 ? (kind % 2 == 0 ? 0x01 : 0xD9) : static_cast<uint8_t>(0xE0 + kind % 32);
          if (kind < 400) {
            Append(bytes, {0xFF, marker});
          } else {
            Append(bytes, {0xFF, marker, 0x00, 0x02});
          }
        } else if (kind < 300) {
          static const uint8_t lengthless[] = {0x00, 0x01, 0xD0, 0xD3, 0xD7, 0xD9};
          Append(bytes, {0xFF, lengthless[random() % std::size(lengthless)]});
        } else if (kind < 980) {
          // Tiny lengths, and lengths on both sides of the longest the shortcut takes (125).
          const uint32_t length = kind < 800 ? random() % 8 : random() % 256;
          Append(bytes, {0xFF, static_cast<uint8_t>(0xE0 + random() % 16), 0x00, static_cast<uint8_t>(length)});
          Append(bytes, MakeNoise(length > 2 ? length - 2 : 0, random()));
        } else if (kind < 997) {
          // Among the smallest segments, a long one whose length ends in 02.
          const uint32_t length = smallest ? 256 * (1 + random() % 12) + 2 : 200 + random() % 3000;
          Append(bytes, {0xFF, 0xFE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
          Append(bytes, MakeNoise(length - 2, random()));
        } else {
          static const std::vector<uint8_t> breaks[] = {{0xFF, 0xD8}, {0xFF, 0xDA, 0x00, 0x02}, {0x12, 0x34}};
          Append(bytes, breaks[random() % std::size(breaks)]);
        }
      }
      if (random() % 2 == 0) {
        const auto picture = MakePicture({.Seed = static_cast<uint32_t>(random())});
        Append(bytes, {picture.begin() + 2, picture.end()});
      }
      Append(bytes, MakeNoise(random() % 200, random()));
    }
    for (int64_t blockSize : {4096, 4608, 66'048}) {
      ASSERT_EQ(CarveWithOffsets(bytes, blockSize), CarveReference(bytes, blockSize))
          << "round " << round << ", blocks of " << blockSize;
    }
  }
}

TEST(JpegCarver, ARememberedOversizeCarveLetsLaterStartsGoOn) {
  // Starts close together before a scan that never ends within the limit: the first carve
  // is dropped for its size, the later ones join its path and go on by as much as they
  // started later; then a true picture.
  std::vector<uint8_t> bytes = MakeNoise(700, 41);
  for (int i = 0; i < 3; ++i) {
    Append(bytes, {0x11, 0x22, 0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0});
    Append(bytes, {0xFF, 0xDA, 0x00, 0x02});
    Append(bytes, std::vector<uint8_t>(100 + i * 37, 0x42));
  }
  std::vector<uint8_t> scan = MakeNoise(TJpegCarver::MaxPictureSize + 5000, 42);
  for (auto& b : scan) b = b == 0xFF ? 0x7F : b;
  scan[TJpegCarver::MaxPictureSize - 100] = 0xFF;  // fill bytes just short of the limit
  scan[TJpegCarver::MaxPictureSize - 99] = 0xFF;
  Append(bytes, scan);
  Append(bytes, {0xFF, 0xD9});
  const auto picture = MakePicture({.Seed = 43});
  Append(bytes, picture);
  const auto fast = CarveWithOffsets(bytes, 1 << 20);
  EXPECT_EQ(fast, CarveReference(bytes, 1 << 20));
  ASSERT_FALSE(fast.empty());
  EXPECT_EQ(fast.back().Bytes, picture);
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  info.write_JFIF_header = FALSE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + static_cast<size_t>(info.next_scanline) * width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> bytes(out, out + outSize);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// The pixels a JPEG decodes to; empty when libjpeg refuses it.
std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& jpeg) {
  struct TErrors : jpeg_error_mgr {
    jmp_buf Escape;
  } errors{};
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = [](j_common_ptr common) { longjmp(static_cast<TErrors*>(common->err)->Escape, 1); };
  jpeg_create_decompress(&info);
  std::vector<uint8_t> pixels;
  if (setjmp(errors.Escape) != 0) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  const size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
  pixels.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.data() + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

TEST(JpegCarver, APictureFoundByItsSecondSegmentStillStartsWithTheStartMarker) {
  // A camera picture whose ICC profile comes first and whose EXIF comes second: the start
  // is found by the EXIF identifier, two bytes before the APP1 marker, where the ICC
  // segment's last bytes stand.
  const int width = 48, height = 32;
  std::vector<uint8_t> rgb(static_cast<size_t>(width * height * 3));
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 13 + i / 97);
  const std::vector<uint8_t> encoded = EncodeJpeg(rgb, width, height);
  ASSERT_GT(encoded.size(), 100u);
  std::vector<uint8_t> icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  for (int i = 0; i < 200; ++i) icc.push_back(static_cast<uint8_t>(0x30 + i % 40));
  const std::vector<uint8_t> exifSegment =
      TJpegBuilder().Exif({'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Build();
  std::vector<uint8_t> original = TJpegBuilder().Soi().Segment(0xE2, icc).Build();
  const size_t exifAt = original.size();
  Append(original, exifSegment);
  Append(original, {encoded.begin() + 2, encoded.end()});
  const std::vector<uint8_t> pixels = DecodeJpeg(original);
  ASSERT_FALSE(pixels.empty()) << "the planted picture itself must decode";

  std::vector<uint8_t> card = MakeNoise(1500, 51);
  Append(card, original);
  Append(card, MakeNoise(1500, 52));
  const auto carved = CarveWithOffsets(card, 4096);
  ASSERT_EQ(carved.size(), 1u);
  EXPECT_EQ(carved[0].Offset, 1500 + exifAt - 2);
  std::vector<uint8_t> expected = {0xFF, 0xD8};
  Append(expected, {original.begin() + static_cast<long>(exifAt), original.end()});
  EXPECT_EQ(carved[0].Bytes, expected);
  EXPECT_EQ(DecodeJpeg(carved[0].Bytes), pixels);
}

TEST(JpegCarver, PicturesWithAnotherFirstSegmentAreKeptWhenTheyDecode) {
  using test::EncodeRealJpeg;
  using test::WithFirstSegment;
  using test::WithSegmentFirst;
  const auto tablesFirst = EncodeRealJpeg({.Width = 120, .Height = 80, .Seed = 31});
  const auto adobe = EncodeRealJpeg({.Width = 64, .Height = 64, .Adobe = true, .Seed = 32});
  const auto huffmanFirst = WithSegmentFirst(EncodeRealJpeg({.Seed = 33}), 0xC4);
  const auto frameFirst = WithSegmentFirst(EncodeRealJpeg({.Seed = 34}), 0xC0);
  const auto progressiveFrameFirst = WithSegmentFirst(EncodeRealJpeg({.Progressive = true, .Seed = 35}), 0xC2);
  const auto restarts = EncodeRealJpeg({.Width = 200, .Height = 120, .RestartRows = 1, .Seed = 36});
  // A motion-JPEG frame's APP0 and a JFIF extension segment: APP0s that are not JFIF.
  const auto avi1 = WithFirstSegment(EncodeRealJpeg({.Seed = 37}),
                                     test::TJpegBuilder().Segment(0xE0, {'A', 'V', 'I', '1', 0, 0, 0, 0}).Build());
  const auto jfxx = WithFirstSegment(EncodeRealJpeg({.Seed = 38}),
                                     test::TJpegBuilder().Segment(0xE0, {'J', 'F', 'X', 'X', 0, 0x10}).Build());
  const auto noise = MakeNoise(3000, 39);

  // Junk that a start marker and a table happen to stand before.
  std::vector<uint8_t> randomStart = {0xFF, 0xD8, 0xFF, 0xDB};
  Append(randomStart, MakeNoise(4000, 40));
  std::vector<uint8_t> damagedScan = tablesFirst;
  for (size_t i = damagedScan.size() / 2; i < damagedScan.size() / 2 + 64; ++i) damagedScan[i] ^= 0x5A;
  std::vector<uint8_t> swappedRestarts = restarts;
  for (size_t i = swappedRestarts.size() - 3; i > 0; --i) {
    // The last restart marker, renumbered as one that came before.
    if (swappedRestarts[i] == 0xFF && swappedRestarts[i + 1] >= 0xD1 && swappedRestarts[i + 1] <= 0xD7) {
      swappedRestarts[i + 1] = 0xD0;
      break;
    }
  }
  const auto cutShort = HeadOf(tablesFirst, tablesFirst.size() - 300);
  // Structurally whole (the carver reaches its end marker) but the scan is noise.
  const auto madeUp = MakePicture({.First = TFirstSegment::QuantisationTable, .EntropyBytes = 3000, .Seed = 41});

  struct TCase {
    const char* Name;
    std::vector<std::vector<uint8_t>> Parts;
    TPictures Expected;
  } cases[] = {
      {"tables first", {noise, tablesFirst, noise}, {tablesFirst}},
      {"Adobe APP14 first", {noise, adobe}, {adobe}},
      {"Huffman table first", {huffmanFirst, noise}, {huffmanFirst}},
      {"frame header first", {noise, frameFirst, noise}, {frameFirst}},
      {"progressive frame header first", {noise, progressiveFrameFirst, noise}, {progressiveFrameFirst}},
      {"restart markers in order", {noise, restarts}, {restarts}},
      {"APP0 of a motion-JPEG frame", {noise, avi1, noise}, {avi1}},
      {"APP0 JFIF extension", {noise, jfxx, noise}, {jfxx}},
      {"back to back with the identifier kinds", {adobe, MakePicture({.Seed = 42}), tablesFirst},
       {adobe, MakePicture({.Seed = 42}), tablesFirst}},
      {"a start marker and a table in noise", {noise, randomStart, noise}, {}},
      {"damaged scan", {noise, damagedScan, noise}, {}},
      {"restart markers out of order", {noise, swappedRestarts, noise}, {}},
      {"cut short, then noise", {noise, cutShort, noise}, {}},
      {"cut short by a picture found by its identifier", {cutShort, MakePicture({.Seed = 43})},
       {MakePicture({.Seed = 43})}},
      {"a scan of noise", {noise, madeUp, noise}, {}},
      {"a dropped one does not hide the next", {madeUp, adobe}, {adobe}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes;
    for (const auto& part : c.Parts) Append(bytes, part);
    for (int64_t blockSize : {4096, 1 << 20}) {
      EXPECT_EQ(Carve(bytes, blockSize), c.Expected) << c.Name << ", blocks of " << blockSize;
    }
  }
}

TEST(JpegCarver, PicturesWithAnotherFirstSegmentAmongOthersGiveWhatTheByteByByteRulesGive) {
  // Real pictures without an identifier, cut short, damaged or whole, among made-up ones
  // of every kind: the remembered paths and the in-place search must judge their starts
  // as the plain rules do.
  std::mt19937 random(77);
  for (int round = 0; round < 4; ++round) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 16; ++i) {
      Append(bytes, MakeNoise(random() % 3000, random()));
      std::vector<uint8_t> picture;
      if (random() % 2 == 0) {
        picture = test::EncodeRealJpeg({.Width = 40 + static_cast<int>(random() % 80),
                                        .Height = 30 + static_cast<int>(random() % 60),
                                        .Adobe = random() % 3 == 0,
                                        .Progressive = random() % 3 == 0,
                                        .RestartRows = static_cast<int>(random() % 3),
                                        .Seed = static_cast<uint32_t>(random())});
      } else {
        picture = MakePicture({.First = static_cast<TFirstSegment>(random() % 5),
                               .EntropyBytes = random() % 6000,
                               .Thumbnail = random() % 3 == 0,
                               .Seed = static_cast<uint32_t>(random())});
      }
      const int damage = static_cast<int>(random() % 4);
      if (damage == 0) picture.resize(random() % picture.size());
      if (damage == 1) picture[random() % picture.size()] = static_cast<uint8_t>(random());
      Append(bytes, picture);
    }
    for (int64_t blockSize : {4096, 66'048}) {
      ASSERT_EQ(CarveWithOffsets(bytes, blockSize), CarveReference(bytes, blockSize))
          << "round " << round << ", blocks of " << blockSize;
    }
  }
}

TEST(JpegCarver, StartsNestedInOneHeaderCostAFewDecodesNotOneEach) {
  // Adobe's APP14 whose body holds forty more starts, each with an APP14 reaching to the
  // end of the outer one: all forty-one walk on into the same picture and its end marker.
  // The picture is broken late (a restart marker it has no interval for), so each would
  // be judged, and decoded, again.
  std::vector<uint8_t> picture = test::EncodeRealJpeg({.Width = 160, .Height = 160, .Seed = 71});
  picture.insert(picture.end() - 40, {0xFF, 0xD0});
  constexpr size_t Nested = 40, Step = 8;
  const size_t body = Nested * Step;
  std::vector<uint8_t> outer = {0xFF, 0xD8, 0xFF, 0xEE, static_cast<uint8_t>((body + 2) >> 8),
                                static_cast<uint8_t>((body + 2) & 0xFF)};
  for (size_t k = 0; k < Nested; ++k) {
    // This start's APP14 begins two bytes on and ends where the outer one does.
    const size_t length = body - k * Step - 4;
    Append(outer, {0xFF, 0xD8, 0xFF, 0xEE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF), 0, 0});
  }
  std::vector<uint8_t> card = MakeNoise(1000, 72);
  Append(card, outer);
  Append(card, {picture.begin() + 2, picture.end()});
  Append(card, MakeNoise(1000, 73));

  test::TMemoryVolume volume(card);
  TBlockReader reader(volume, 512, card.size());
  std::atomic<bool> abort{false};
  TScanWindow window(reader, 4096, 1, nullptr);
  window.Open();
  std::vector<test::TCarvedPicture> kept;
  TJpegCarver carver(window, abort, [&](std::span<const uint8_t> p, uint64_t offset) {
    kept.push_back({offset, {p.begin(), p.end()}});
  });
  carver.Run();
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(carver.DecodeChecks, static_cast<uint64_t>(TJpegCarver::MaxRejectedAtOneEnd));
  EXPECT_EQ(kept, CarveReference(card, 4096));
}

TEST(JpegCarver, AStartInsideAKeptPictureIsNotASecondPicture) {
  using test::WithSegmentFirst;
  // A camera picture: Exif first, its APP1 holding a thumbnail that is a whole picture of
  // its own starting FF D8 FF DB. The thumbnail decodes, but lies inside what was kept.
  const auto thumbnail = test::EncodeRealJpeg({.Width = 40, .Height = 30, .Seed = 51});
  std::vector<uint8_t> app1 = test::ExifPayload({'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Append(app1, thumbnail);
  std::vector<uint8_t> camera = TJpegBuilder().Soi().Segment(0xE1, app1).Build();
  const auto main = test::EncodeRealJpeg({.Width = 160, .Height = 120, .Seed = 52});
  Append(camera, {main.begin() + 2, main.end()});
  // The same around an Adobe-first picture, found by the decoder check: a thumbnail in an
  // APP13 after its APP14.
  const auto adobeMain = test::EncodeRealJpeg({.Width = 160, .Height = 120, .Adobe = true, .Seed = 53});
  std::vector<uint8_t> photoshop = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  Append(photoshop, thumbnail);
  const auto adobe = WithSegmentFirst(test::WithFirstSegment(adobeMain, TJpegBuilder().Segment(0xED, photoshop).Build()), 0xEE);
  ASSERT_EQ(adobe[3], 0xEE);

  std::vector<uint8_t> card = MakeNoise(2000, 54);
  Append(card, camera);
  Append(card, MakeNoise(1000, 55));
  Append(card, adobe);
  Append(card, MakeNoise(1000, 56));
  for (int64_t blockSize : {4096, 1 << 20}) {
    EXPECT_EQ(Carve(card, blockSize), (TPictures{camera, adobe})) << "blocks of " << blockSize;
  }
}

TEST(JpegCarver, AnIdentifierInALaterSegmentKeepsItsPictureAsBefore) {
  // Adobe's APP14 first and an EXIF APP1 after it: the identifier rules find this picture
  // (from two bytes before the APP1, the start marker written there), and go on doing so;
  // the decoder check does not take it from them with another cut.
  const auto encoded = test::EncodeRealJpeg({.Width = 64, .Height = 48, .Adobe = true, .Seed = 61});
  const std::vector<uint8_t> exifSegment =
      TJpegBuilder().Exif({'I', 'I', 0x2A, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Build();
  // APP14 is 16 bytes from offset 2; the APP1 goes right after it.
  std::vector<uint8_t> picture(encoded.begin(), encoded.begin() + 18);
  ASSERT_EQ(picture[3], 0xEE);
  Append(picture, exifSegment);
  Append(picture, {encoded.begin() + 18, encoded.end()});
  std::vector<uint8_t> card = MakeNoise(1500, 62);
  Append(card, picture);
  Append(card, MakeNoise(1500, 63));
  const auto carved = CarveWithOffsets(card, 4096);
  ASSERT_EQ(carved.size(), 1u);
  EXPECT_EQ(carved[0].Offset, 1500u + 18 - 2);
  std::vector<uint8_t> expected = {0xFF, 0xD8};
  Append(expected, {picture.begin() + 18, picture.end()});
  EXPECT_EQ(carved[0].Bytes, expected);
  EXPECT_EQ(carved, CarveReference(card, 4096));
}

}  // namespace
}  // namespace fennolux
