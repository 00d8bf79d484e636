// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <random>

#include "engine/JpegCarverUnit.h"
#include "tests/engine/ReferenceCarver.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"

namespace fennolux {
namespace {

using test::Append;
using test::MakeNoise;
using test::MakePicture;
using test::TFirstSegment;
using test::TPictureShape;
using TPictures = std::vector<std::vector<uint8_t>>;

std::vector<test::TCarvedPicture> CarveWithOffsets(const std::vector<uint8_t>& bytes, int64_t blockSize = 4096,
                                                  const std::function<void(std::atomic<bool>&)>& onBlock = nullptr) {
  test::TMemoryVolume volume(bytes);
  TBlockReader reader(volume, 512, bytes.size());
  std::atomic<bool> abort{false};
  TScanWindow window(reader, blockSize, 1, [&] {
    if (onBlock) onBlock(abort);
  });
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
  }
}

}  // namespace
}  // namespace fennolux
