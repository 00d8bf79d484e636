// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "metadata/Errors.h"
#include "metadata/ExifData.h"
#include "metadata/TiffParser.h"
#include "tests/support/TiffBuilder.h"

namespace fennolux {
namespace {

using test::TByteOrder;
using test::TTiffBuilder;
using test::TTiffDirectoryBuilder;

using Faults = TLoadFaults;
// Short names for the fault kinds that the expectations below compare as sets.
constexpr auto Bad = TLoadFault::BadDirectoryOffset;
constexpr auto Truncated = TLoadFault::CountTruncated;
constexpr auto BadEntry = TLoadFault::BadEntry;

// Collects each directory MoveNext hands out, following next-directory offsets from the one the
// header names.
std::vector<TFoundTiffDirectory> Chain(const std::vector<uint8_t>& tiff) {
  TByteStream block(tiff);
  TTiffParser parser(block);
  std::vector<TFoundTiffDirectory> chain;
  while (parser.MoveNext()) chain.push_back(parser.Current());
  return chain;
}

// Expects exactly one directory. On an empty chain it returns a default one, so the test runs on
// after the failed expectation.
TFoundTiffDirectory OnlyDirectory(const std::vector<uint8_t>& tiff) {
  auto chain = Chain(tiff);
  EXPECT_EQ(chain.size(), 1u);
  return chain.empty() ? TFoundTiffDirectory{} : chain.front();
}

// Lists entry IDs in directory order, so tests can see which entries were kept.
std::vector<uint16_t> Ids(const TFoundTiffDirectory& directory) {
  std::vector<uint16_t> ids;
  for (const auto& entry : directory.Entries) ids.push_back(entry.ID);
  return ids;
}

TEST(TiffParser, InlineValuesSitInTheirEntry) {
  TTiffBuilder tiff;
  tiff.Directory().Shorts(0x0112, {1}).Shorts(0x0128, {2});
  const auto bytes = tiff.Build();
  // The builder defaults to little-endian: "II", 42 as 2A 00, and IFD0 at offset 8.
  ASSERT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8), (std::vector<uint8_t>{0x49, 0x49, 0x2A, 0, 8, 0, 0, 0}));

  const auto directory = OnlyDirectory(bytes);
  EXPECT_EQ(directory.Index, 0);
  EXPECT_TRUE(directory.LoadFaults.Empty());
  EXPECT_FALSE(directory.MoreToFollow);
  ASSERT_EQ(directory.Entries.size(), 2u);
  // IFD0's count takes offsets 8 and 9, so entry 0 starts at 10 and entry 1 at 10 + 12 = 22. A
  // value of up to four bytes lies in the entry's last field, at header offset + 8: 18 and 30.
  EXPECT_EQ(directory.Entries[0].HeaderOffset, 10);
  EXPECT_EQ(directory.Entries[0].DataOffset, 18);
  EXPECT_EQ(directory.Entries[1].HeaderOffset, 22);
  EXPECT_EQ(directory.Entries[1].DataOffset, 30);
  EXPECT_EQ(directory.Entries[1].ID, 0x0128);
  EXPECT_EQ(directory.Entries[1].DataType, TiffType::SHORT);
  EXPECT_EQ(directory.Entries[1].ElementCount, 1);
}

// Every entry's value as LoadTagData gives it, in host byte order.
std::vector<std::vector<uint8_t>> Values(const std::vector<uint8_t>& tiff, bool* bigEndian = nullptr) {
  TByteStream block(tiff);
  TTiffParser parser(block);
  // The byte order is known from the header alone, before MoveNext is called.
  if (bigEndian != nullptr) *bigEndian = parser.BigEndian();
  EXPECT_TRUE(parser.MoveNext());
  std::vector<std::vector<uint8_t>> values;
  for (const auto& entry : parser.Current().Entries) {
    // DataSize gives the value's byte size, element size times count; LoadTagData fills exactly
    // that many bytes.
    std::vector<uint8_t> value(static_cast<size_t>(entry.DataSize()));
    parser.LoadTagData(entry, value);
    values.push_back(value);
  }
  return values;
}

// One tag of each element width and kind. Several of them, such as the rationals, doubles and six
// UNDEFINED bytes, are too large to sit in their entry and exercise offset values.
void FillMixed(TTiffDirectoryBuilder& d) {
  d.Ascii(271, "Canon")
      .Shorts(0x0101, {0x1234, 0xABCD, 7})
      .Shorts(0x0102, {0xFFFE}, TiffType::SSHORT)
      .Longs(0x0103, {0x01020304, 0xA0B0C0D0})
      .Rationals(0x0104, {{1, 3}, {0x01000000, 2}})
      .Doubles(0x0105, {1.5, -2.25e100})
      .Floats(0x0106, {3.5f, 0.1f})
      .Bytes(0x0107, TiffType::UNDEFINED, {1, 2, 3, 4, 5, 6});
}

TEST(TiffParser, BigEndianTwinReadsTheSame) {
  TTiffBuilder little(TByteOrder::Little);
  TTiffBuilder big(TByteOrder::Big);
  FillMixed(little.Directory());
  FillMixed(big.Directory());

  // Both start at the wrong answer, so the checks prove that Values wrote them.
  bool littleIsBig = true;
  bool bigIsBig = false;
  const auto littleValues = Values(little.Build(), &littleIsBig);
  const auto bigValues = Values(big.Build(), &bigIsBig);
  EXPECT_FALSE(littleIsBig);
  EXPECT_TRUE(bigIsBig);
  EXPECT_EQ(Chain(little.Build())[0].Entries.size(), 8u);
  EXPECT_EQ(littleValues, bigValues);

  // Spot-check that host order really came out, not just the same bytes twice.
  uint32_t denominator = 0;
  // Entry 4 holds the rationals. Bytes 4 to 7 are the first denominator, 3, which would read as
  // 0x03000000 if the big-endian order had not been swapped.
  std::memcpy(&denominator, bigValues[4].data() + 4, 4);
  EXPECT_EQ(denominator, 3u);
  double second = 0;
  // Entry 5 holds the doubles; the second one starts at byte 8.
  std::memcpy(&second, bigValues[5].data() + 8, 8);
  EXPECT_EQ(second, -2.25e100);
}

TEST(TiffParser, MagicNumberNotMarkDecidesByteOrder) {
  TTiffBuilder tiff(TByteOrder::Little);
  FillMixed(tiff.Directory());
  auto bytes = tiff.Build();
  const auto expected = Values(bytes);
  // Writing "MM" over "II" leaves the little-endian magic 2A 00 in place. The values still load
  // the same and BigEndian stays false.
  bytes[0] = bytes[1] = 'M';
  bool bigEndian = true;
  EXPECT_EQ(Values(bytes, &bigEndian), expected);
  EXPECT_FALSE(bigEndian);
}

TEST(TiffParser, BrokenHeaderIsInvalidTiffData) {
  // The refused cases are: an IFD0 offset cut to two bytes, a three-byte block, the mixed mark
  // "IM", magic 0x2B, and 2A 2A, which is 42 in neither order.
  const std::vector<std::vector<uint8_t>> headers = {
      {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00},  // IFD0 offset cut short
      {0x49, 0x49, 0x2A},
      {0x49, 0x4D, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00},
      {0x49, 0x49, 0x2B, 0x00, 0x08, 0x00, 0x00, 0x00},
      {0x4D, 0x4D, 0x2A, 0x2A, 0x00, 0x00, 0x00, 0x08},
  };
  for (const auto& header : headers) {
    TByteStream block(header);
    try {
      TTiffParser parser(block);
      ADD_FAILURE() << "accepted a header of " << header.size() << " bytes";
    } catch (const EInvalidTiffData& error) {
      EXPECT_STREQ(error.what(), "Invalid TIFF data");
    }
  }
}

// The TIFF header starts six bytes into the stream, after an "Exif\0\0" prefix.
TEST(TiffParser, OffsetsCountFromTheHeaderNotTheBlock) {
  TTiffBuilder tiff;
  tiff.Directory().Ascii(271, "Canon");
  auto bytes = tiff.Build();
  bytes.insert(bytes.begin(), {'E', 'x', 'i', 'f', 0, 0});
  TByteStream block(bytes);
  block.Seek(6);
  TTiffParser parser(block);
  // Base is the stream position when the parser was made. Offsets are counted from it, so the
  // first entry header is still at 10.
  EXPECT_EQ(parser.Base(), 6u);
  // MaxOffset is the block length after the base minus 4. The NextOffsetRules block of 26 bytes
  // gives 22.
  EXPECT_EQ(parser.MaxOffset(), static_cast<int64_t>(bytes.size()) - 6 - 4);
  ASSERT_TRUE(parser.MoveNext());
  const TTiffTagInfo& make = parser.Current().Entries.at(0);
  EXPECT_EQ(make.HeaderOffset, 10);
  std::vector<uint8_t> value(6);
  parser.LoadTagData(make, value);
  EXPECT_EQ(value, (std::vector<uint8_t>{'C', 'a', 'n', 'o', 'n', 0}));
}

TEST(TiffParser, ChainFollowsNextOffsets) {
  TTiffBuilder tiff;
  tiff.Directory().Shorts(1, {1});
  // A second Directory call is linked as the next directory of the first.
  tiff.Directory().Shorts(2, {2});
  const auto chain = Chain(tiff.Build());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].Index, 0);
  EXPECT_TRUE(chain[0].MoreToFollow);
  EXPECT_EQ(chain[1].Index, 1);
  EXPECT_FALSE(chain[1].MoreToFollow);
  EXPECT_EQ(Ids(chain[1]), std::vector<uint16_t>{2});
}

TEST(TiffParser, FirstDirectoryOffsetZeroGivesNoDirectories) {
  TTiffBuilder tiff;
  // An IFD0 offset of 0 means no directories, though one was written after the header.
  tiff.FirstDirectoryField(0).Directory().Shorts(1, {1});
  EXPECT_TRUE(Chain(tiff.Build()).empty());
}

TEST(TiffParser, DirectoryOutsideTheBlockEndsTheChain) {
  TTiffBuilder probe;
  probe.Directory().Shorts(1, {1});
  const auto size = static_cast<int32_t>(probe.Build().size());
  // Each offset lies past MaxOffset or before the header. The chain still gives one directory,
  // carrying BadDirectoryOffset and no entries, and it ends there.
  for (int32_t offset : {size - 1, size, -1, -20, 0x7FFFFFFF}) {
    TTiffBuilder tiff;
    tiff.FirstDirectoryField(offset).Directory().Shorts(1, {1});
    const auto directory = OnlyDirectory(tiff.Build());
    EXPECT_EQ(directory.LoadFaults, Faults{Bad}) << offset;
    EXPECT_TRUE(directory.Entries.empty()) << offset;
    EXPECT_FALSE(directory.MoreToFollow) << offset;
  }
}

TEST(TiffParser, NextOffsetRules) {
  struct TCase {
    const char* Name;
    int32_t Next;
    bool Usable;
  };
  // IFD0 holds one entry: 18 bytes from offset 8, block of 26 bytes, MaxOffset 22.
  const TCase cases[] = {
      {"zero", 0, false},
      {"at MaxOffset", 22, true},
      {"past MaxOffset", 23, false},
      {"negative passes, its directory is judged", -4, true},
  };
  for (const TCase& c : cases) {
    TTiffBuilder tiff;
    tiff.Directory().Shorts(1, {1}).NextField(c.Next);
    const auto bytes = tiff.Build();
    ASSERT_EQ(bytes.size(), 26u);
    const auto chain = Chain(bytes);
    EXPECT_EQ(chain.at(0).MoreToFollow, c.Usable) << c.Name;
    ASSERT_EQ(chain.size(), c.Usable ? 2u : 1u) << c.Name;
  }
  // -4 leads before the header: a bad directory, and the chain ends there.
  TTiffBuilder tiff;
  tiff.Directory().Shorts(1, {1}).NextField(-4);
  // With next offset -4, the second directory is reported, but only with the BadDirectoryOffset
  // fault.
  EXPECT_EQ(Chain(tiff.Build())[1].LoadFaults, Faults{Bad});
}

TEST(TiffParser, MissingNextOffsetEndsTheChain) {
  TTiffBuilder tiff;
  tiff.Directory().Shorts(1, {1});
  auto bytes = tiff.Build();
  // Dropping the last byte cuts the four-byte next field. The entry still loads, but the chain
  // cannot go on.
  bytes.pop_back();
  const auto directory = OnlyDirectory(bytes);
  EXPECT_EQ(directory.Entries.size(), 1u);
  EXPECT_FALSE(directory.MoreToFollow);
}

TEST(TiffParser, LoopingChainStops) {
  TTiffBuilder self;
  // IFD0 names itself as next, and the walk stops after it.
  self.Directory().Shorts(1, {1}).NextField(8);
  const auto selfChain = Chain(self.Build());
  ASSERT_EQ(selfChain.size(), 1u);
  EXPECT_FALSE(selfChain[0].MoreToFollow);

  TTiffBuilder pair;
  pair.Directory().Shorts(1, {1});
  // The second directory points back to offset 8. Both are given once and the walk stops.
  pair.Directory().Shorts(2, {2}).NextField(8);
  EXPECT_EQ(Chain(pair.Build()).size(), 2u);

  // Distinct offsets all the way: the length bound stops it.
  TTiffBuilder longChain;
  // Builds more directories than the bound allows, each at its own offset.
  for (int i = 0; i < TTiffParser::MaxChainLength + 20; ++i) longChain.Directory();
  const auto chain = Chain(longChain.Build());
  // Exactly MaxChainLength directories come out, and the last reports nothing more to follow.
  ASSERT_EQ(chain.size(), static_cast<size_t>(TTiffParser::MaxChainLength));
  EXPECT_FALSE(chain.back().MoreToFollow);
}

TEST(TiffParser, CountIsCutToWhatTheBlockHolds) {
  TTiffBuilder tiff;
  // The count field claims 500 entries, but the block holds only three. They are kept, and the
  // fault is CountTruncated.
  tiff.Directory().Shorts(1, {1}).Shorts(2, {2}).Shorts(3, {3}).CountField(500);
  const auto directory = OnlyDirectory(tiff.Build());
  EXPECT_EQ(directory.LoadFaults, Faults{Truncated});
  EXPECT_EQ(Ids(directory), (std::vector<uint16_t>{1, 2, 3}));
}

// Kept lists the IDs that remain after loading. Expected is the set of faults, in which BadEntry
// appears once however many entries were bad.
TEST(TiffParser, InvalidEntries) {
  struct TCase {
    const char* Name;
    void (*Fill)(TTiffDirectoryBuilder&);
    std::vector<uint16_t> Kept;
    TLoadFaults Expected;
  };
  // Type 0, type 14 and a negative count all make an entry invalid. A single invalid entry between
  // valid ones is kept and marked, and loading goes on.
  const TCase cases[] = {
      {"type 14, then a valid entry",
       [](TTiffDirectoryBuilder& d) { d.Raw(1, 14, 1, 0).Shorts(2, {2}); },
       {1, 2},
       {BadEntry}},
      {"type 0 and a negative count are invalid too",
       [](TTiffDirectoryBuilder& d) { d.Raw(1, 0, 1, 0).Shorts(2, {2}).Raw(3, TiffType::SHORT, -1, 0).Shorts(4, {4}); },
       {1, 2, 3, 4},
       {BadEntry}},
      {"two invalid in a row: the second and all later are dropped",
       [](TTiffDirectoryBuilder& d) { d.Shorts(1, {1}).Raw(2, 14, 1, 0).Raw(3, 99, 1, 0).Shorts(4, {4}); },
       {1, 2},
       {BadEntry, Truncated}},
      {"invalid first entry after the count was cut",
       [](TTiffDirectoryBuilder& d) { d.Raw(1, 99, 1, 0).Shorts(2, {2}).CountField(500); },
       {},
       {BadEntry, Truncated}},
      {"invalid later entry after the count was cut",
       [](TTiffDirectoryBuilder& d) { d.Shorts(1, {1}).Raw(2, 99, 1, 0).CountField(500); },
       {1, 2},
       {BadEntry, Truncated}},
  };
  for (const TCase& c : cases) {
    TTiffBuilder tiff;
    c.Fill(tiff.Directory());
    const auto directory = OnlyDirectory(tiff.Build());
    EXPECT_EQ(Ids(directory), c.Kept) << c.Name;
    EXPECT_EQ(directory.LoadFaults, c.Expected) << c.Name;
  }
}

// A value must start at offset 8 or later and end inside the block. An invalid entry is still
// listed, with BadEntry recorded.
TEST(TiffParser, ValueMustLieBehindTheHeaderAndInsideTheBlock) {
  struct TCase {
    const char* Name;
    uint16_t Type;
    int32_t Count;
    uint32_t Offset;
    bool Valid;
  };
  // The block: header, one entry (26 bytes), 8 bytes of values at offsets 26 to 33.
  const TCase cases[] = {
      {"5 bytes at offset 4, inside the header", TiffType::ASCII, 5, 4, false},
      {"5 bytes at offset 7", TiffType::ASCII, 5, 7, false},
      {"5 bytes at offset 8", TiffType::ASCII, 5, 8, true},
      {"8 bytes ending at the last byte", TiffType::ASCII, 8, 26, true},
      {"8 bytes ending one byte past the block", TiffType::ASCII, 8, 27, false},
      {"offset far past the block", TiffType::UNDEFINED, 5, 0xFFFFFFF0, false},
      {"count that fits 2^31-1 bytes but not the block", TiffType::BYTE, 0x7FFFFFFF, 8, false},
      {"count beyond 2^31-1 bytes", TiffType::LONG, 0x20000000, 8, false},
  };
  for (const TCase& c : cases) {
    TTiffBuilder tiff;
    tiff.Directory().Raw(271, c.Type, c.Count, c.Offset);
    auto bytes = tiff.Build();
    bytes.insert(bytes.end(), {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0});
    // 8 header + 2 count + 12 entry + 4 next = 26, plus eight value bytes at offsets 26 to 33,
    // gives 34.
    ASSERT_EQ(bytes.size(), 34u);
    const auto directory = OnlyDirectory(bytes);
    ASSERT_EQ(directory.Entries.size(), 1u) << c.Name;
    const TTiffTagInfo& entry = directory.Entries[0];
    EXPECT_EQ(entry.IsValid(), c.Valid) << c.Name;
    EXPECT_EQ(directory.LoadFaults, c.Valid ? Faults{} : Faults{BadEntry}) << c.Name;
    if (c.Valid) {
      EXPECT_EQ(entry.DataOffset, int64_t{c.Offset}) << c.Name;
    } else if (TiffElementSize(c.Type) * int64_t{c.Count} <= 0x7FFFFFFF) {
      EXPECT_EQ(entry.ElementCount, -1) << c.Name;
    }
  }
}

TEST(TiffParser, FourByteValueSitsInTheEntryFiveByteValueIsFetched) {
  TTiffBuilder tiff;
  // "ABC" with its zero is four bytes and fits the entry. "ABCD" with its zero is five bytes, so
  // it is stored after the directory, in the last five bytes of the block.
  tiff.Directory().Ascii(1, "ABC").Ascii(2, "ABCD");
  const auto bytes = tiff.Build();
  const auto directory = OnlyDirectory(bytes);
  ASSERT_EQ(directory.Entries.size(), 2u);
  EXPECT_EQ(directory.Entries[0].DataOffset, directory.Entries[0].HeaderOffset + 8);
  EXPECT_EQ(directory.Entries[1].DataOffset, static_cast<int64_t>(bytes.size()) - 5);
  EXPECT_EQ(Values(bytes)[1], (std::vector<uint8_t>{'A', 'B', 'C', 'D', 0}));
}

TEST(TiffParser, LoadTagDataRefusesAValueOutsideTheBlock) {
  TTiffBuilder tiff;
  tiff.Directory();
  const auto bytes = tiff.Build();
  TByteStream block(bytes);
  TTiffParser parser(block);
  // A hand-made entry set two bytes before the block's end, so its four-byte LONG cannot be read
  // in full.
  TTiffTagInfo entry{0, static_cast<int64_t>(bytes.size()) - 2, 1, TiffType::LONG, 1};
  std::vector<uint8_t> value(4);
  EXPECT_THROW(parser.LoadTagData(entry, value), EReadError);
}

// Pointer tags are judged on loaded tags, so these go through a real section.
TEST(TiffParser, OnlyOneElementLongOrIfdTagsPointToDirectories) {
  struct TCase {
    uint16_t Id;
    uint16_t Type;
    int32_t Count;
    bool Points;
  };
  // Only a count of 1 with type LONG or IFD points to a directory. Tags 273, 513 and 40962 do not
  // point as LONG, while 273 as IFD does.
  const TCase cases[] = {
      {0x8769, TiffType::LONG, 1, true},  {0xC000, TiffType::IFD, 1, true},   {0xC001, TiffType::LONG, 2, false},
      {0xC002, TiffType::SHORT, 1, false}, {0xC003, TiffType::SLONG, 1, false}, {273, TiffType::LONG, 1, false},
      {513, TiffType::LONG, 1, false},     {40962, TiffType::LONG, 1, false},  {273, TiffType::IFD, 1, true},
  };
  TTiffBuilder tiff;
  TTiffDirectoryBuilder& ifd0 = tiff.Directory();
  TTiffDirectoryBuilder& sub = tiff.SubDirectory().Shorts(0x9000, {1});
  // IFD0 will hold one entry per case; the sub-directory follows it.
  const auto subOffset = static_cast<uint32_t>(8 + 2 + 12 * std::size(cases) + 4);
  for (const TCase& c : cases) {
    if (c.Count == 2) {
      ifd0.Longs(c.Id, {subOffset, subOffset}, c.Type);
    } else if (c.Type == TiffType::SHORT) {
      // A count-1 SHORT is stored inline. Little-endian puts its low 16 bits first, so it reads as
      // subOffset, 122, which fits in 16 bits.
      ifd0.Raw(c.Id, c.Type, 1, subOffset);  // little-endian: the SHORT value is the low half
    } else {
      ifd0.Pointer(c.Id, sub, c.Type);
    }
  }
  const auto bytes = tiff.Build();
  // Confirms the builder placed the sub-directory at the computed offset, so every pointer here is
  // correct.
  ASSERT_EQ(tiff.OffsetOf(sub), subOffset);
  TByteStream block(bytes);
  TTiffParser parser(block);
  ASSERT_TRUE(parser.MoveNext());
  TExifData exif;
  TExifSection& main = exif.SectionOf(TExifSectionKind::MainImage);
  main.LoadFromDirectory(parser.Current(), parser);
  ASSERT_EQ(main.Tags().size(), std::size(cases));
  for (const auto& tag : main.Tags()) {
    // Matched by ID and type, since tag 273 appears twice.
    const TCase& c = *std::find_if(std::begin(cases), std::end(cases), [&](const TCase& k) {
      return k.Id == tag->ID() && k.Type == tag->DataType();
    });
    const auto found = parser.LoadSubDirectory(*tag);
    EXPECT_EQ(found.has_value(), c.Points) << "tag " << c.Id << " type " << c.Type << " count " << c.Count;
    if (found) {
      // A found sub-directory takes the pointer tag's ID as its Index and the holding section as
      // its Parent.
      EXPECT_EQ(found->Index, tag->ID());
      EXPECT_EQ(found->Parent, &main);
      EXPECT_EQ(Ids(*found), std::vector<uint16_t>{0x9000});
    }
  }
}

// Without faults one entry is enough. A sub-directory with a cut count or a bad entry is accepted
// only when it holds at least three entries.
TEST(TiffParser, DamagedSubDirectoryNeedsThreeEntries) {
  struct TCase {
    const char* Name;
    void (*Fill)(TTiffDirectoryBuilder&);
    bool Accepted;
  };
  // The sub-directory is the last thing in the block, so a cut count keeps exactly its entries.
  const TCase cases[] = {
      {"no fault, one entry", [](TTiffDirectoryBuilder& d) { d.Shorts(1, {1}); }, true},
      {"cut count, 2 entries", [](TTiffDirectoryBuilder& d) { d.Shorts(1, {1}).Shorts(2, {2}).CountField(500); }, false},
      {"cut count, 3 entries",
       [](TTiffDirectoryBuilder& d) { d.Shorts(1, {1}).Shorts(2, {2}).Shorts(3, {3}).CountField(500); },
       true},
      {"bad entry, 2 entries", [](TTiffDirectoryBuilder& d) { d.Shorts(1, {1}).Raw(2, 99, 1, 0); }, false},
      {"bad entry, 3 entries", [](TTiffDirectoryBuilder& d) { d.Shorts(1, {1}).Raw(2, 99, 1, 0).Shorts(3, {3}); }, true},
  };
  for (const TCase& c : cases) {
    TTiffBuilder tiff;
    TTiffDirectoryBuilder& ifd0 = tiff.Directory();
    TTiffDirectoryBuilder& sub = tiff.SubDirectory();
    c.Fill(sub);
    ifd0.Pointer(ExifTagId::ExifPointer, sub);
    const auto bytes = tiff.Build();
    TByteStream block(bytes);
    TTiffParser parser(block);
    ASSERT_TRUE(parser.MoveNext());
    TExifData exif;
    TExifSection& main = exif.SectionOf(TExifSectionKind::MainImage);
    main.LoadFromDirectory(parser.Current(), parser);
    // Follows the 0x8769 pointer loaded into the main section.
    const auto found = parser.LoadSubDirectory(*main.FindTag(ExifTagId::ExifPointer));
    EXPECT_EQ(found.has_value(), c.Accepted) << c.Name;
  }
}

}  // namespace
}  // namespace fennolux
