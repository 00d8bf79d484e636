// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/ClusterGeometry.h"
#include "engine/JpegCarverUnit.h"
#include "engine/JpegScanWalker.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/RealJpeg.h"

namespace fennolux {
namespace {

using test::EncodeRealJpeg;
using test::TRealJpegShape;
using TBytes = std::vector<uint8_t>;
using TStop = TJpegScanWalker::TStop;

// Walks a picture's scan in one piece, from ScanStart to the last byte given, for at most McuCount
// MCUs, with an empty second piece. ScanStart, StartPlace and McuCount come from the walker's last
// ReadHeaders call, so that call must come first. The cut and mixed pictures below keep the
// original's header bytes, so the same headers fit them.
TJpegScanWalker::TOutcome WalkWhole(TJpegScanWalker& walker, const TBytes& picture) {
  TJpegScanWalker::TPlace place = walker.StartPlace();
  const std::span<const uint8_t> scan(picture.data() + walker.ScanStart(), picture.data() + picture.size());
  return walker.Walk(place, scan, {}, walker.McuCount());
}

TEST(JpegScanWalker, WalksWholePicturesToTheirEndAndStopsAtDamage) {
  struct TCase {
    const char* Name;
    TRealJpegShape Shape;
  } cases[] = {
      {"baseline", {.Width = 160, .Height = 120}},
      {"odd size", {.Width = 37, .Height = 19}},
      {"restart every row", {.Width = 100, .Height = 70, .RestartRows = 1}},
      {"restart every other row", {.Width = 100, .Height = 70, .RestartRows = 2}},
      // One walker for every picture: nothing of the last one's headers may stay.
      {"without restarts after one with them", {.Width = 100, .Height = 70}},
  };
  TJpegScanWalker walker;
  for (const TCase& c : cases) {
    const TBytes picture = EncodeRealJpeg(c.Shape);
    ASSERT_TRUE(walker.ReadHeaders(picture)) << c.Name;
    EXPECT_EQ(WalkWhole(walker, picture).Stop, TStop::Finished) << c.Name;

    // Cut short: the bytes end before the last MCU.
    TBytes cut(picture.begin(), picture.begin() + static_cast<long>(picture.size() * 2 / 3));
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    EXPECT_EQ(WalkWhole(walker, cut).Stop, TStop::StreamEnd) << c.Name;

    // Another picture's scan from the middle on: the walk breaks soon after the seam.
    const TBytes other = EncodeRealJpeg({.Width = c.Shape.Width, .Height = c.Shape.Height,
                                         .RestartRows = c.Shape.RestartRows, .Seed = 99});
    // The seam lies a third of the way into this picture's scan. The other picture is taken from
    // seven bytes past the same place, so what follows the seam is not the data this picture had
    // there. Only not finishing is required: either a break or an early end passes.
    const size_t seam = static_cast<size_t>(walker.ScanStart()) + (picture.size() - walker.ScanStart()) / 3;
    TBytes mixed(picture.begin(), picture.begin() + static_cast<long>(seam));
    mixed.insert(mixed.end(), other.begin() + static_cast<long>(seam + 7), other.end());
    const TJpegScanWalker::TOutcome outcome = WalkWhole(walker, mixed);
    EXPECT_NE(outcome.Stop, TStop::Finished) << c.Name;
  }
}

TEST(JpegScanWalker, TurnsDownPicturesItCannotWalk) {
  TJpegScanWalker walker;
  // A progressive frame is refused, and so is a start marker whose second byte has been
  // overwritten.
  EXPECT_FALSE(walker.ReadHeaders(EncodeRealJpeg({.Progressive = true})));
  TBytes noStart = EncodeRealJpeg({});
  noStart[1] = 0x00;
  EXPECT_FALSE(walker.ReadHeaders(noStart));
  const TBytes picture = EncodeRealJpeg({});
  EXPECT_FALSE(walker.ReadHeaders({picture.data(), 40}));  // cut inside the headers
}

TEST(JpegScanWalker, GoingOnFromAPlaceOverTwoPiecesIsTheSameAsOneWalk) {
  const TBytes picture = EncodeRealJpeg({.Width = 200, .Height = 150, .RestartRows = 3});
  TJpegScanWalker walker;
  ASSERT_TRUE(walker.ReadHeaders(picture));
  const std::span<const uint8_t> scan(picture.data() + walker.ScanStart(), picture.data() + picture.size());
  // Stop halfway, then go on over the scan cut in two at an odd place.
  TJpegScanWalker::TPlace place = walker.StartPlace();
  // Half the MCUs pauses the walk, and place then holds where it stopped, with Byte counted from
  // the start of scan.
  ASSERT_EQ(walker.Walk(place, scan, {}, walker.McuCount() / 2).Stop, TStop::Paused);
  const std::span<const uint8_t> rest = scan.subspan(static_cast<size_t>(place.Byte));
  // rest begins at that byte, so the offset is reset to 0 and counted from the start of rest.
  place.Byte = 0;
  const size_t cut = rest.size() / 2 + 3;
  // The two spans are walked as if they were joined. A cut 3 bytes past the middle of rest falls
  // at an arbitrary point in the coded data, so finishing proves the walk carries its state across
  // the gap.
  EXPECT_EQ(walker.Walk(place, rest.first(cut), rest.subspan(cut), walker.McuCount()).Stop, TStop::Finished);
}

TEST(ClusterGeometry, ReadsBootSectorsAndGuessesFromPictureStarts) {
  TBytes fat32(512, 0);
  fat32[0] = 0xEB;
  fat32[11] = 0x00, fat32[12] = 0x02;  // 512 bytes per sector
  fat32[13] = 8;                       // 4 KiB clusters
  fat32[14] = 32;                      // reserved sectors
  fat32[16] = 2;                       // FATs
  fat32[36] = 0x00, fat32[37] = 0x04;  // 1024 sectors per FAT
  fat32[510] = 0x55, fat32[511] = 0xAA;
  const std::optional<TClusterGeometry> geometry = ReadBootSector(fat32, 1 << 20);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->Size, 4096);
  // The data area starts after the reserved sectors and both FATs: 1048576 + (32 + 2 × 1024) × 512
  // = 1048576 + 1064960 = 2113536. BoundaryFrom rounds an offset up to the next cluster start and
  // BoundaryUpTo rounds it down, both counted from that base.
  EXPECT_EQ(geometry->Base, (1 << 20) + (32 + 2 * 1024) * 512);
  EXPECT_EQ(geometry->BoundaryFrom(geometry->Base + 1), geometry->Base + 4096);
  EXPECT_EQ(geometry->BoundaryUpTo(geometry->Base - 1), geometry->Base - 4096);

  TBytes exfat(512, 0);
  std::copy_n("EXFAT   ", 8, exfat.begin() + 3);
  exfat[88] = 0x00, exfat[89] = 0x08;  // cluster heap at sector 2048
  exfat[108] = 9;                      // 512-byte sectors
  exfat[109] = 8;                      // 128 KiB clusters
  exfat[510] = 0x55, exfat[511] = 0xAA;
  // The exFAT sizes are powers of two: 2^9 gives 512-byte sectors and 2^8 gives 256 sectors a
  // cluster, 131072 bytes. The heap at sector 2048 starts at byte 1048576, with the partition at
  // offset 0.
  ASSERT_TRUE(ReadBootSector(exfat, 0));
  EXPECT_EQ(ReadBootSector(exfat, 0)->Size, 128 * 1024);
  EXPECT_EQ(ReadBootSector(exfat, 0)->Base, 2048 * 512);

  TBytes noise = test::MakeNoise(512, 3);
  EXPECT_FALSE(ReadBootSector(noise, 0));

  TAlignmentGuess guess;
  for (int64_t start : {8192 * 3 + 1024, 8192 * 7 + 1024, 8192 * 8 + 1024}) guess.Add(start);
  EXPECT_FALSE(guess.Guess());  // too few to tell
  guess.Add(8192 * 20 + 1024);
  guess.Add(12345);  // a thumbnail inside a picture starts anywhere
  // With four aligned starts, the single outlier does not spoil the guess of 8192-byte clusters
  // based at 1024; 12345 mod 8192 is 4153, not 1024.
  ASSERT_TRUE(guess.Guess());
  EXPECT_EQ(guess.Guess()->Size, 8192);
  EXPECT_EQ(guess.Guess()->Base, 1024);
}

// One saved picture: where it was found, its bytes, and the carver's Pieces as they stood when the
// picture was handed over. The tests below expect Pieces to be empty unless the picture was joined
// from parts.
struct TCarved {
  uint64_t Offset;
  TBytes Bytes;
  std::vector<TByteRun> Pieces;
};

// Carves a whole card held in memory with 1 MiB blocks and keeps every picture in the order it was
// handed over. The callback reads carver.Pieces through the reference the lambda captures. That
// works because the callback runs only inside Run, after the carver is fully built.
std::vector<TCarved> Carve(const TBytes& bytes) {
  test::TMemoryVolume volume(bytes);
  TBlockReader reader(volume, 512, bytes.size());
  std::atomic<bool> abort{false};
  TScanWindow window(reader, 1 << 20, 1, nullptr);
  window.Open();
  std::vector<TCarved> kept;
  TJpegCarver carver(window, abort, [&](std::span<const uint8_t> p, uint64_t offset) {
    kept.push_back({offset, {p.begin(), p.end()}, carver.Pieces});
  });
  carver.Run();
  return kept;
}

// Pads with noise up to the next multiple. The outer modulo gives 0, rather than a whole extra
// multiple, when the size already is one. Example with a multiple of 4096: 5000 % 4096 = 904, so
// 4096 − 904 = 3192 bytes are added, for 8192 in all.
void PadTo(TBytes& bytes, size_t multiple, uint32_t seed) {
  const size_t pad = (multiple - bytes.size() % multiple) % multiple;
  const TBytes noise = test::MakeNoise(pad, seed);
  bytes.insert(bytes.end(), noise.begin(), noise.end());
}

constexpr size_t Cluster = 4096;

// A camera card without a file system: small whole pictures on cluster boundaries first
// (they show the clusters), then `broken` split after `firstClusters` clusters, `between`
// after its first part, its second part, and a last whole picture.
struct TCard {
  TBytes Bytes;
  std::vector<TBytes> Whole;
};

// Every part starts on a 4096-byte boundary. Three clusters of noise come first, then four small
// whole pictures, then the first firstClusters clusters of broken, then between, then either the
// rest of broken or secondPart, then a last whole picture. Whole collects the five whole pictures
// but not between, so callers check between on its own. broken must be longer than firstClusters
// clusters.
TCard MakeCard(const TBytes& broken, size_t firstClusters, const TBytes& between, const TBytes* secondPart = nullptr) {
  TCard card;
  card.Bytes = test::MakeNoise(Cluster * 3, 1);
  for (uint32_t seed = 10; seed < 14; ++seed) {
    card.Whole.push_back(EncodeRealJpeg({.Width = 48, .Height = 32, .Seed = seed}));
    test::Append(card.Bytes, card.Whole.back());
    PadTo(card.Bytes, Cluster, seed);
  }
  // cut is a multiple of the cluster and the card is cluster-aligned at this point, so between
  // begins exactly on the boundary after broken's first piece.
  const size_t cut = firstClusters * Cluster;
  card.Bytes.insert(card.Bytes.end(), broken.begin(), broken.begin() + static_cast<long>(cut));
  test::Append(card.Bytes, between);
  PadTo(card.Bytes, Cluster, 5);
  if (secondPart != nullptr) {
    test::Append(card.Bytes, *secondPart);
  } else {
    card.Bytes.insert(card.Bytes.end(), broken.begin() + static_cast<long>(cut), broken.end());
  }
  PadTo(card.Bytes, Cluster, 6);
  card.Whole.push_back(EncodeRealJpeg({.Width = 64, .Height = 48, .Seed = 20}));
  test::Append(card.Bytes, card.Whole.back());
  PadTo(card.Bytes, Cluster, 7);
  return card;
}

bool HasPicture(const std::vector<TCarved>& kept, const TBytes& picture) {
  return std::any_of(kept.begin(), kept.end(), [&](const TCarved& c) { return c.Bytes == picture; });
}

TEST(FragmentJoiner, PutsBackAPictureSplitAroundAnotherPictureAndSaysWhereItsPiecesLie) {
  struct TCase {
    const char* Name;
    TRealJpegShape Shape;
  } cases[] = {
      {"baseline", {.Width = 480, .Height = 320, .Seed = 3}},
      {"with restart markers", {.Width = 480, .Height = 320, .RestartRows = 2, .Seed = 4}},
  };
  for (const TCase& c : cases) {
    const TBytes broken = EncodeRealJpeg(c.Shape);
    // At least six clusters, so the three-cluster first piece leaves a second piece of more than
    // three clusters.
    ASSERT_GT(broken.size(), 6 * Cluster) << c.Name;
    // The picture between comes from the same encoder: its clusters, tried first, decode
    // with the same tables and must still be turned down.
    const TBytes between = EncodeRealJpeg({.Width = 240, .Height = 160, .Seed = 30});
    const TCard card = MakeCard(broken, 3, between);
    const std::vector<TCarved> kept = Carve(card.Bytes);
    for (const TBytes& whole : card.Whole) EXPECT_TRUE(HasPicture(kept, whole)) << c.Name;
    EXPECT_TRUE(HasPicture(kept, between)) << c.Name;
    auto joined = std::find_if(kept.begin(), kept.end(), [&](const TCarved& k) { return k.Bytes == broken; });
    ASSERT_NE(joined, kept.end()) << c.Name << ": not put back together";
    ASSERT_EQ(joined->Pieces.size(), 2u) << c.Name;
    const TByteRun first = joined->Pieces[0], second = joined->Pieces[1];
    EXPECT_EQ(first.Offset, static_cast<int64_t>(joined->Offset));
    // The first piece ends exactly at the cut MakeCard made, three clusters in. The second starts
    // wherever between's padding ended, and its bytes must be the rest of broken.
    EXPECT_EQ(first.Length, static_cast<int64_t>(3 * Cluster));
    EXPECT_EQ(first.Length + second.Length, static_cast<int64_t>(broken.size()));
    EXPECT_TRUE(std::equal(broken.begin() + first.Length, broken.end(), card.Bytes.begin() + second.Offset));
    EXPECT_EQ(kept.size(), card.Whole.size() + 2) << c.Name << ": nothing else is saved";
  }
}

TEST(FragmentJoiner, SavesNothingWrongWhenTheSecondPieceIsGone) {
  const TBytes broken = EncodeRealJpeg({.Width = 320, .Height = 240, .Seed = 3});
  const TBytes between = EncodeRealJpeg({.Width = 240, .Height = 160, .Seed = 30});
  struct TCase {
    const char* Name;
    TBytes SecondPart;
  } cases[] = {
      {"overwritten by noise", test::MakeNoise(broken.size() - 3 * Cluster, 8)},
      // The tail of another picture of the same size from the same encoder: it decodes with
      // the same tables and ends where the picture would, but its blocks do not join.
      {"the tail of another picture", [] {
         const TBytes other = EncodeRealJpeg({.Width = 320, .Height = 240, .Seed = 40});
         return TBytes(other.begin() + 3 * Cluster, other.end());
       }()},
  };
  for (const TCase& c : cases) {
    // With the true second part gone, broken must not be saved at all, neither cut short nor
    // joined to the wrong bytes. Six pictures remain: the five whole ones and between, each in one
    // piece.
    const TCard card = MakeCard(broken, 3, between, &c.SecondPart);
    const std::vector<TCarved> kept = Carve(card.Bytes);
    for (const TBytes& whole : card.Whole) EXPECT_TRUE(HasPicture(kept, whole)) << c.Name;
    EXPECT_TRUE(HasPicture(kept, between)) << c.Name;
    for (const TCarved& k : kept) EXPECT_TRUE(k.Pieces.empty()) << c.Name << ": joined at " << k.Offset;
    EXPECT_EQ(kept.size(), card.Whole.size() + 1) << c.Name;
  }
}

// Reads a file's bytes whole; binary mode leaves every byte as it is.
TBytes ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteWhole(const std::filesystem::path& path, const TBytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A FAT16 card written by mtools as a camera would: a picture deleted, and a larger one
// written next, which fills the hole and goes on after the last file. The clusters come
// from the boot sector here, not from where pictures start.
TEST(FragmentJoiner, PutsBackAPictureAFatFileSystemStoredInTwoPieces) {
  if (std::system("command -v mkfs.vfat >/dev/null && command -v mcopy >/dev/null") != 0) {
    GTEST_SKIP() << "needs mkfs.vfat and mtools (scripts/install-deps.sh)";
  }
  namespace fs = std::filesystem;
  // A steady-clock count in the name keeps runs that happen at the same time apart.
  const fs::path folder = fs::temp_directory_path() / ("fennolux-fat-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(folder);
  const std::string image = (folder / "card.img").string();
  // MTOOLS_SKIP_CHECK lets mtools work on an image whose geometry it would otherwise question.
  const std::string env = "MTOOLS_SKIP_CHECK=1 ";
  // A 32 MiB FAT16 image with 8 sectors a cluster, which gives the 4096-byte clusters the checks
  // below rely on.
  ASSERT_EQ(std::system(("truncate -s 32M " + image + " && mkfs.vfat -F 16 -s 8 " + image + " >/dev/null").c_str()), 0);
  const TBytes first = EncodeRealJpeg({.Width = 160, .Height = 120, .Seed = 50});
  const TBytes deleted = EncodeRealJpeg({.Width = 240, .Height = 160, .Seed = 51});
  const TBytes last = EncodeRealJpeg({.Width = 160, .Height = 120, .Seed = 52});
  const TBytes split = EncodeRealJpeg({.Width = 480, .Height = 320, .Seed = 53});
  // The split picture is more than a cluster larger than the deleted one, so once B is gone it
  // cannot fit in B's hole and must go on after C.
  ASSERT_GT(split.size(), deleted.size() + 4096);
  const auto put = [&](const char* name, const TBytes& bytes) {
    WriteWhole(folder / name, bytes);
    ASSERT_EQ(std::system((env + "mcopy -i " + image + " " + (folder / name).string() + " ::/" + name).c_str()), 0);
  };
  put("A.JPG", first);
  put("B.JPG", deleted);
  put("C.JPG", last);
  ASSERT_EQ(std::system((env + "mdel -i " + image + " ::/B.JPG").c_str()), 0);
  put("D.JPG", split);
  const TBytes card = ReadWhole(image);
  fs::remove_all(folder);

  const std::vector<TCarved> kept = Carve(card);
  EXPECT_TRUE(HasPicture(kept, first));
  EXPECT_TRUE(HasPicture(kept, last));
  auto joined = std::find_if(kept.begin(), kept.end(), [&](const TCarved& k) { return k.Bytes == split; });
  ASSERT_NE(joined, kept.end()) << "not put back together";
  ASSERT_EQ(joined->Pieces.size(), 2u);
  // The first piece is the deleted picture's hole, whole clusters of it.
  EXPECT_EQ(joined->Pieces[0].Length % 4096, 0);
  // The hole is at least as long as the deleted picture, since B's clusters held all of it.
  EXPECT_GE(joined->Pieces[0].Length, static_cast<int64_t>(deleted.size()));
  // The second piece begins past the first one's end, after C's clusters.
  EXPECT_GT(joined->Pieces[1].Offset, joined->Pieces[0].Offset + joined->Pieces[0].Length);
}

}  // namespace
}  // namespace fennolux
