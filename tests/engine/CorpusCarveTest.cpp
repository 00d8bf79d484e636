// SPDX-License-Identifier: GPL-3.0-or-later
// Real camera and test pictures, each planted between random bytes: every one whose first
// segment carries an identifier comes back from its planted offset byte-identical up to the
// first FF D9 after its scan header, unless its scan holds a pair that cannot occur there
// (then nothing is kept from that offset); and whatever comes back from any card is what
// the byte-by-byte rules give. Skips where the shared corpus is not present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/JpegCarverUnit.h"
#include "tests/engine/ReferenceCarver.h"
#include "tests/support/CorpusFiles.h"
#include "tests/support/MemoryVolume.h"
#include "tests/support/PictureBytes.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

enum class TExpect { NotEligible, Whole, NotWhole };

// What the carving rules promise for one file, worked out by a plain walk of its own.
TExpect Expectation(const std::vector<uint8_t>& file, std::vector<uint8_t>& whole) {
  if (file.size() < 40 || file[0] != 0xFF || file[1] != 0xD8) return TExpect::NotEligible;
  if (!TJpegCarver::IsIdentifier(file.data() + 6)) return TExpect::NotEligible;
  size_t p = 2;
  for (;;) {
    if (p + 4 > file.size() || file[p] != 0xFF || file[p + 1] == 0xD8) return TExpect::NotEligible;
    const uint8_t m = file[p + 1];
    if (m < 0x02 || (m >= 0xD0 && m <= 0xD9)) {
      p += 2;
      continue;
    }
    p += 2 + (file[p + 2] << 8 | file[p + 3]);
    if (m == 0xDA) break;
  }
  for (size_t q = p; q + 1 < file.size(); ++q) {
    if (file[q] != 0xFF) continue;
    const uint8_t code = file[q + 1];
    if (code == 0xD9) {
      whole.assign(file.begin(), file.begin() + static_cast<long>(q + 2));
      return TExpect::Whole;
    }
    if ((code >= 0x02 && code <= 0xBF) || code == 0xD8) return TExpect::NotWhole;
  }
  return TExpect::NotEligible;  // no end marker: the carve runs on into whatever follows
}

std::vector<test::TCarvedPicture> Carve(const std::vector<uint8_t>& bytes, bool reference) {
  test::TMemoryVolume volume(bytes);
  TBlockReader reader(volume, 512, bytes.size());
  TScanWindow window(reader, 64 * 1024, 1, nullptr);
  window.Open();
  if (reference) return test::CarveByteByByte(window);
  std::atomic<bool> abort{false};
  std::vector<test::TCarvedPicture> kept;
  TJpegCarver carver(window, abort, [&](std::span<const uint8_t> p, uint64_t offset) {
    kept.push_back({offset, {p.begin(), p.end()}});
  });
  carver.Run();
  return kept;
}

TEST(CorpusCarve, EveryRealPictureComesBackAsTheRulesSay) {
  const fs::path folder = test::CorpusFolder();
  std::ifstream list(folder / "CORPUS.tsv");
  if (!list) GTEST_SKIP() << "no picture corpus at " << folder << " (set FENNOLUX_CORPUS_DIR)";
  std::string line;
  std::getline(list, line);  // column names
  int whole = 0, notWhole = 0, skipped = 0;
  uint32_t seed = 1;
  while (std::getline(list, line)) {
    const std::string path = line.substr(0, line.find('\t'));
    const std::vector<uint8_t> file = test::ReadWholeFile(folder / path);
    if (file.empty()) continue;  // the listing's notes have no file behind them
    std::vector<uint8_t> card = test::MakeNoise(777 + seed % 4096, seed);
    const uint64_t plantedAt = card.size();
    test::Append(card, file);
    test::Append(card, test::MakeNoise(5000, seed + 1));
    seed += 2;
    const auto carved = Carve(card, false);
    EXPECT_EQ(carved, Carve(card, true)) << path;
    const auto fromPlanted = std::find_if(carved.begin(), carved.end(), [&](const auto& p) { return p.Offset == plantedAt; });
    std::vector<uint8_t> expected;
    switch (Expectation(file, expected)) {
      case TExpect::NotEligible:
        ++skipped;
        break;
      case TExpect::Whole:
        ++whole;
        ASSERT_NE(fromPlanted, carved.end()) << path << " did not come back";
        EXPECT_EQ(fromPlanted->Bytes, expected) << path << " did not come back whole";
        break;
      case TExpect::NotWhole:
        ++notWhole;
        EXPECT_EQ(fromPlanted, carved.end()) << path << " came back though its scan is broken";
        break;
    }
  }
  std::cout << whole << " pictures came back whole, " << notWhole << " have damaged scans, " << skipped
            << " do not start with an identified segment\n";
  EXPECT_GT(whole, 100);
}

}  // namespace
}  // namespace fennolux
