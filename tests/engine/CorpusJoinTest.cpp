// SPDX-License-Identifier: GPL-3.0-or-later
// Real photographs and the fragment joiner: the scan walker agrees with libjpeg on every
// corpus picture it walks, and a real photograph split in two at a cluster boundary, with
// another real photograph between its pieces, comes back whole. Skips where the shared
// corpus is not present.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/JpegCarverUnit.h"
#include "engine/JpegDecodeCheck.h"
#include "engine/JpegScanWalker.h"
#include "tests/support/CorpusFiles.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"
#include "tests/support/RealJpeg.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

std::vector<TBytes> CorpusPictures() {
  std::vector<TBytes> pictures;
  const fs::path folder = test::CorpusFolder();
  std::ifstream list(folder / "CORPUS.tsv");
  std::string line;
  std::getline(list, line);
  while (std::getline(list, line)) {
    TBytes file = test::ReadWholeFile(folder / line.substr(0, line.find('\t')));
    if (file.size() >= 4 && file[0] == 0xFF && file[1] == 0xD8) pictures.push_back(std::move(file));
  }
  return pictures;
}

// The picture up to the first end marker after its scan, as a carve cuts it; empty when it
// has no such end.
TBytes CutAtEnd(const TBytes& file, int64_t scanStart) {
  for (size_t at = static_cast<size_t>(scanStart); at + 1 < file.size(); ++at) {
    if (file[at] == 0xFF && file[at + 1] == 0xD9) return {file.begin(), file.begin() + static_cast<long>(at + 2)};
  }
  return {};
}

TEST(CorpusJoin, TheWalkerAgreesWithLibjpegOnEveryPictureItWalks) {
  const std::vector<TBytes> pictures = CorpusPictures();
  if (pictures.empty()) GTEST_SKIP() << "no picture corpus at " << test::CorpusFolder() << " (set FENNOLUX_CORPUS_DIR)";
  int walked = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    TJpegScanWalker walker;
    if (!walker.ReadHeaders(pictures[i])) continue;
    const TBytes picture = CutAtEnd(pictures[i], walker.ScanStart());
    if (picture.empty()) continue;
    ++walked;
    TJpegScanWalker::TPlace place = walker.StartPlace();
    const std::span<const uint8_t> scan(picture.data() + walker.ScanStart(), picture.data() + picture.size());
    const bool finished = walker.Walk(place, scan, {}, walker.McuCount()).Stop == TJpegScanWalker::TStop::Finished;
    EXPECT_EQ(finished, CheckJpegDecodes(picture).Decodes) << "corpus picture " << i;
  }
  EXPECT_GT(walked, 100);
}

std::vector<TByteRun> JoinedPieces(const TBytes& card, const TBytes& picture) {
  test::TMemoryVolume volume(card);
  TBlockReader reader(volume, 512, card.size());
  std::atomic<bool> abort{false};
  TScanWindow window(reader, 1 << 20, 1, nullptr);
  window.Open();
  std::vector<TByteRun> pieces;
  TJpegCarver carver(window, abort, [&](std::span<const uint8_t> p, uint64_t) {
    if (std::equal(p.begin(), p.end(), picture.begin(), picture.end())) pieces = carver.Pieces;
  });
  carver.Run();
  return pieces;
}

TEST(CorpusJoin, RealPhotographsSplitAroundAnotherComeBackWhole) {
  constexpr size_t Cluster = 4096;
  std::vector<TBytes> photographs;
  for (const TBytes& file : CorpusPictures()) {
    TJpegScanWalker walker;
    if (file.size() < 64 * 1024 || file.size() > 4 * 1024 * 1024 || !walker.ReadHeaders(file)) continue;
    TBytes picture = CutAtEnd(file, walker.ScanStart());
    if (picture.size() != file.size() || !CheckJpegDecodes(picture).Decodes) continue;
    photographs.push_back(std::move(picture));
  }
  if (photographs.size() < 2) GTEST_SKIP() << "fewer than two whole photographs in the corpus";
  int tried = 0, joined = 0;
  for (size_t i = 0; i < photographs.size() && tried < 12; ++i) {
    const TBytes& split = photographs[i];
    const TBytes& between = photographs[(i + 1) % photographs.size()];
    // Small pictures on cluster boundaries first, as a camera leaves them: they show the clusters.
    TBytes card = test::MakeNoise(Cluster, static_cast<uint32_t>(i));
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      test::Append(card, test::EncodeRealJpeg({.Width = 32, .Height = 32, .Seed = seed}));
      card.resize((card.size() + Cluster - 1) / Cluster * Cluster, 0);
    }
    // Cut after half its scan, on a boundary.
    const size_t cut = split.size() / 2 / Cluster * Cluster;
    card.insert(card.end(), split.begin(), split.begin() + static_cast<long>(cut));
    test::Append(card, between);
    card.resize((card.size() + Cluster - 1) / Cluster * Cluster, 0);
    const size_t secondAt = card.size();
    card.insert(card.end(), split.begin() + static_cast<long>(cut), split.end());
    card.resize(card.size() + 3 * Cluster, 0);
    ++tried;
    const std::vector<TByteRun> pieces = JoinedPieces(card, split);
    if (pieces.size() == 2 && pieces[1].Offset == static_cast<int64_t>(secondAt)) ++joined;
    EXPECT_EQ(pieces.size(), 2u) << "photograph " << i << " (" << split.size() << " bytes) not put back together";
  }
  EXPECT_EQ(joined, tried);
}

}  // namespace
}  // namespace fennolux
