// SPDX-License-Identifier: GPL-3.0-or-later
// The version resource block, the PE and ELF readers that find it, on built fixtures.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/ByteSource.h"
#include "platform/ExecutableVersionReader.h"
#include "platform/VersionInfoUnit.h"
#include "platform/VersionResource.h"
#include "tests/support/ElfBuilder.h"
#include "tests/support/PeBuilder.h"

namespace fennolux {
namespace {

using test::TVersionContent;
using test::TVersionNode;

// Four strings, with "Last Compile" outside the usual names and read back only as an additional
// key; the fixed part, table name and translations keep TVersionContent's defaults, which later
// tests expect to read as a pre-release Application.
TVersionContent UsualContent() {
  TVersionContent content;
  content.Strings = {{u"CompanyName", u"Tarnwick Software"}, {u"FileVersion", u"2.1.0.7"},
                     {u"LegalCopyright", u"\u00A9 Tarnwick"}, {u"Last Compile", u"2024-03-01 10:20"}};
  return content;
}

// Parses the block into a fresh record; as the tests below expect, each name in keys gets one
// AdditionalKeys entry, in the order asked.
TApFileVersionInformation Fill(const std::vector<uint8_t>& block, const std::vector<std::string>& keys = {}) {
  TApFileVersionInformation info;
  FillFromVersionResource(info, TVersionResource(block), keys);
  return info;
}

// Only drivers (3) and fonts (4) look at the subtype, and a subtype they don't list gives empty
// text. Type 5 prints the subtype as eight upper-case hex digits. Types 0 and 2 ignore it, as (0,
// 9) and (2, 5) show. Types 6, 8 and 0xFFFFFFFF give empty text.
TEST(FileTypeText, NamesEachKindOfFileAsWindowsToolsDo) {
  struct TCase {
    uint32_t Type;
    uint32_t Subtype;
    const char* Text;
  } const cases[] = {
      {0, 9, "Unknown"},
      {1, 0, "Application"},
      {2, 5, "DLL"},
      {3, 0, "Unknown Driver"},
      {3, 8, "InstallableDriver"},
      {3, 10, "Communications Driver"},
      {3, 11, ""},
      {4, 3, "Truetype Font"},
      {4, 4, ""},
      {5, 0x00ABCDEF, "Virtual Defice Identifier = 00ABCDEF"},
      {5, 0xFFFFFFFF, "Virtual Defice Identifier = FFFFFFFF"},
      {6, 0, ""},
      {7, 1, "Static-link Library"},
      {8, 0, ""},
      {0xFFFFFFFF, 0, ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FileTypeText(c.Type, c.Subtype), c.Text) << c.Type << "/" << c.Subtype;
  }
}

// Each flag is the AND of mask and flags at its bit: 0x01 Debug, 0x02 PreRelease, 0x04 Patched,
// 0x08 PrivateBuild, 0x10 InfoInferred, 0x20 SpecialBuild. Mask 0x15 with flags 0x3F leaves 0x15,
// so Debug, Patched and InfoInferred. An all-ones mask with flags 0xFFFFFFC0 leaves none of the
// six low bits, so higher bits turn on nothing.
TEST(VersionResource, AFlagCountsOnlyWhenItsBitStandsInBothMaskAndFlags) {
  struct TCase {
    uint32_t Mask;
    uint32_t Flags;
    bool Debug, PreRelease, Patched, PrivateBuild, InfoInferred, SpecialBuild;
  } const cases[] = {
      {0x3F, 0x02, false, true, false, false, false, false},
      {0x3F, 0x3F, true, true, true, true, true, true},
      {0x00, 0x3F, false, false, false, false, false, false},
      {0x3F, 0x00, false, false, false, false, false, false},
      {0x15, 0x3F, true, false, true, false, true, false},
      {0xFFFFFFFF, 0xFFFFFFC0, false, false, false, false, false, false},
  };
  for (const TCase& c : cases) {
    TVersionContent content = UsualContent();
    content.Fixed = test::FixedPart(0x00010000, c.Mask, c.Flags, 1, 0);
    const TApFileVersionInformation info = Fill(test::WriteVersionTree(content.Tree()));
    SCOPED_TRACE(testing::Message() << std::hex << c.Mask << "/" << c.Flags);
    EXPECT_EQ(info.IsDebug, c.Debug);
    EXPECT_EQ(info.IsPreRelease, c.PreRelease);
    EXPECT_EQ(info.IsPatched, c.Patched);
    EXPECT_EQ(info.IsPrivateBuild, c.PrivateBuild);
    EXPECT_EQ(info.IsInfoInferred, c.InfoInferred);
    EXPECT_EQ(info.IsSpecialBuild, c.SpecialBuild);
  }
}

// The string table counts only when its name matches the first translation: the low word is the
// language and the high word the code page, so 0x04E40409 names table 040904E4. The match ignores
// case. A table named after the second translation is not used, and no VarFileInfo or an empty
// list leaves every string empty.
TEST(VersionResource, StringsComeFromTheFirstTranslationsTableWhateverTheLetterCase) {
  struct TCase {
    const char* Name;
    std::u16string TableName;
    std::optional<std::vector<uint32_t>> Translations;
    const char* Company;
  } const cases[] = {
      {"usual", u"040904E4", std::vector<uint32_t>{0x04E40409}, "Tarnwick Software"},
      {"lower-case table name", u"040904e4", std::vector<uint32_t>{0x04E40409}, "Tarnwick Software"},
      {"second translation ignored", u"040704B0", std::vector<uint32_t>{0x04E40409, 0x04B00407}, ""},
      {"first translation used", u"040704B0", std::vector<uint32_t>{0x04B00407, 0x04E40409}, "Tarnwick Software"},
      {"no VarFileInfo", u"040904E4", std::nullopt, ""},
      {"empty translation list", u"040904E4", std::vector<uint32_t>{}, ""},
  };
  for (const TCase& c : cases) {
    TVersionContent content = UsualContent();
    content.TableName = c.TableName;
    content.Translations = c.Translations;
    const TApFileVersionInformation info = Fill(test::WriteVersionTree(content.Tree()), {"Last Compile"});
    EXPECT_EQ(info.CompanyName, c.Company) << c.Name;
    // The resource writes "LegalCopyright"; the reader asks for "LegalCopyRight".
    EXPECT_EQ(info.LegalCopyright, *c.Company ? "\u00A9 Tarnwick" : "") << c.Name;
    // ASSERT ends the whole test, not just this row, before AdditionalKeys[0] could be read out of
    // range.
    ASSERT_EQ(info.AdditionalKeys.size(), 1u);
    EXPECT_EQ(info.AdditionalKeys[0].Value, *c.Company ? "2024-03-01 10:20" : "") << c.Name;
    // The fixed part does not depend on the strings.
    EXPECT_TRUE(info.IsPreRelease) << c.Name;
    EXPECT_EQ(info.FileTypeText, "Application") << c.Name;
  }
}

// Lookup ignores case, so "last compile" finds "Last Compile". A key asked twice gives two entries
// in the asked order, and a missing key still gives an entry with an empty value. ProductVersion
// is empty because UsualContent has no such string.
TEST(VersionResource, AKeyAskedForTwiceIsListedTwiceAndAMissingOneIsEmpty) {
  const TApFileVersionInformation info =
      Fill(test::WriteVersionTree(UsualContent().Tree()), {"Last Compile", "Not There", "last compile"});
  const std::vector<TApAdditionalKey> expected = {
      {"Last Compile", "2024-03-01 10:20"}, {"Not There", ""}, {"last compile", "2024-03-01 10:20"}};
  EXPECT_EQ(info.AdditionalKeys, expected);
  EXPECT_EQ(info.ProductVersion, "");
}

// UTF-16 becomes UTF-8. U+1F4F7 arrives as a surrogate pair and leaves as four bytes, and U+00E9
// as two. A lone high (0xD800) or low (0xDC00) surrogate each becomes U+FFFD, the bytes EF BF BD.
TEST(VersionResource, TextsTurnIntoUtf8WithBrokenSurrogatesReplaced) {
  TVersionContent content = UsualContent();
  content.Strings = {{u"CompanyName", u"Kamera \U0001F4F7 \u00E9"},
                     {u"FileDescription", std::u16string(u"a") + char16_t(0xD800) + u"b"},
                     {u"Comments", std::u16string(u"x") + char16_t(0xDC00)}};
  const TApFileVersionInformation info = Fill(test::WriteVersionTree(content.Tree()));
  EXPECT_EQ(info.CompanyName, "Kamera \xF0\x9F\x93\xB7 \xC3\xA9");
  // The literal is split so that b is not read as another hex digit of \xBD.
  EXPECT_EQ(info.FileDescription, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(info.Comments, "x\xEF\xBF\xBD");
}

// Damage to the block itself: each case changes the usual tree and says what still reads.
TEST(VersionResource, ADamagedBlockGivesWhatIsStillThereAndNeverMore) {
  struct TCase {
    const char* Name;
    std::function<void(TVersionNode&)> Damage;
    const char* Company;
    const char* FileVersion;
    // Whether the fixed part must still read, checked through FileTypeText and IsPreRelease.
    bool Fixed;
  };
  // The root's first child's first child, which the cases treat as the string table: Children[0]
  // is CompanyName and Children[1] FileVersion, in UsualContent's order.
  const auto table = [](TVersionNode& root) -> TVersionNode& { return root.Children[0].Children[0]; };
  // A root length of 0xFFFF still reads everything present, while 5 leaves no room for the header
  // and loses all. 36 counts CompanyName's 17 characters plus terminator in bytes (18 × 2) rather
  // than units and still reads, as 0xFFFF does. A value length of 0 empties only that string. A
  // fixed part cut to 48 bytes or claiming 51, one short of 52, loses only the fixed part.
  const TCase cases[] = {
      {"root length past the end", [](TVersionNode& r) { r.LengthField = 0xFFFF; }, "Tarnwick Software", "2.1.0.7", true},
      {"root length below its header", [](TVersionNode& r) { r.LengthField = 5; }, "", "", false},
      {"a text length counted in bytes",
       [&](TVersionNode& r) { table(r).Children[0].ValueLengthField = 36; }, "Tarnwick Software", "2.1.0.7", true},
      {"a text length far past its block",
       [&](TVersionNode& r) { table(r).Children[0].ValueLengthField = 0xFFFF; }, "Tarnwick Software", "2.1.0.7", true},
      {"a text length of 0", [&](TVersionNode& r) { table(r).Children[0].ValueLengthField = 0; }, "", "2.1.0.7", true},
      // A block of length 0 ends the walk through its siblings: those behind it are not found.
      {"a string of length 0", [&](TVersionNode& r) { table(r).Children[0].LengthField = 0; }, "", "", true},
      {"a string cut inside its key", [&](TVersionNode& r) { table(r).Children[1].LengthField = 10; },
       "Tarnwick Software", "", true},
      {"table length shorter than its strings", [&](TVersionNode& r) { table(r).LengthField = 100; },
       "Tarnwick Software", "", true},
      {"fixed part without signature", [](TVersionNode& r) { r.Value[0] = 0; }, "Tarnwick Software", "2.1.0.7", false},
      {"fixed part too short",
       [](TVersionNode& r) { r.Value.resize(48); }, "Tarnwick Software", "2.1.0.7", false},
      {"fixed part length field too short", [](TVersionNode& r) { r.ValueLengthField = 51; }, "Tarnwick Software",
       "2.1.0.7", false},
  };
  for (const TCase& c : cases) {
    TVersionNode root = UsualContent().Tree();
    c.Damage(root);
    const TApFileVersionInformation info = Fill(test::WriteVersionTree(root));
    EXPECT_EQ(info.CompanyName, c.Company) << c.Name;
    EXPECT_EQ(info.FileVersion, c.FileVersion) << c.Name;
    EXPECT_EQ(info.FileTypeText, c.Fixed ? "Application" : "") << c.Name;
    EXPECT_EQ(info.IsPreRelease, c.Fixed) << c.Name;
  }
}

// Every prefix, from 0 bytes to the whole block, is parsed, and only the whole block may give the
// Last Compile value. AdditionalKeys[0] is read without a size check because an asked key is
// listed even when nothing parses.
TEST(VersionResource, EveryCutOfABlockReadsOnlyBytesThatAreThere) {
  const std::vector<uint8_t> block = test::WriteVersionTree(UsualContent().Tree());
  for (size_t length = 0; length <= block.size(); ++length) {
    // A copy of exactly this length, so the sanitizers see any read past it.
    const std::vector<uint8_t> cut(block.begin(), block.begin() + static_cast<long>(length));
    const TApFileVersionInformation info = Fill(cut, {"Last Compile"});
    if (length < block.size()) {
      EXPECT_NE(info.AdditionalKeys[0].Value, "2024-03-01 10:20") << length;
    } else {
      EXPECT_EQ(info.AdditionalKeys[0].Value, "2024-03-01 10:20");
    }
  }
}

// nullopt means the executable yielded no version block; a block that is found but unreadable
// gives an empty string instead.
std::optional<std::string> PeFileVersion(const std::vector<uint8_t>& file) {
  TMemoryByteSource source(file);
  const auto block = ReadExecutableVersionBlock(source);
  if (!block) return std::nullopt;
  return Fill(*block).FileVersion;
}

// Both PE32 and PE32+ are tried with other resource types beside the version one. The variants
// without a data directory or with the version resource under name 7 must still be found. A file
// with only other types gives nullopt.
TEST(PeVersionReader, FindsTheVersionResourceAmongOtherResourcesInPe32AndPe32Plus) {
  const std::vector<uint8_t> block = test::WriteVersionTree(UsualContent().Tree());
  for (const bool wide : {false, true}) {
    test::TPeBuilder builder;
    builder.Version(block).OtherType(3).OtherType(14).OtherType(24);
    if (wide) builder.Wide();
    EXPECT_EQ(PeFileVersion(builder.Build()), "2.1.0.7") << wide;
  }
  EXPECT_EQ(PeFileVersion(test::TPeBuilder().Version(block).WithoutDataDirectory().Build()), "2.1.0.7");
  EXPECT_EQ(PeFileVersion(test::TPeBuilder().Version(block).VersionName(7).Build()), "2.1.0.7");
  EXPECT_EQ(PeFileVersion(test::TPeBuilder().OtherType(3).OtherType(24).Build()), std::nullopt);
}

// The expected preference is a neutral entry (0x0000), then the one from Version, then the lowest
// language number. In the third row fr (0x040C) is added before de (0x0407), yet de is expected.
TEST(PeVersionReader, ATranslatedFileGivesTheResourceWindowsShowsNotTheFirstLanguage) {
  const auto blockSaying = [](const char16_t* fileVersion) {
    TVersionContent content = UsualContent();
    content.Strings = {{u"FileVersion", fileVersion}};
    return test::WriteVersionTree(content.Tree());
  };
  struct TCase {
    const char* What;
    test::TPeBuilder Builder;
    const char* Expected;
  } cases[] = {
      // Arabic sorts before English; Windows' loader still takes US English.
      {"English among others", test::TPeBuilder().Version(blockSaying(u"en")).Translation(0x0401, blockSaying(u"ar")).Translation(0x0407, blockSaying(u"de")), "en"},
      {"neutral before English", test::TPeBuilder().Version(blockSaying(u"en")).Translation(0x0000, blockSaying(u"neutral")), "neutral"},
      {"neither: the first", test::TPeBuilder().Translation(0x040C, blockSaying(u"fr")).Translation(0x0407, blockSaying(u"de")), "de"},
  };
  for (const TCase& c : cases) EXPECT_EQ(PeFileVersion(c.Builder.Build()), c.Expected) << c.What;
}

// Every row damages one field of a good file holding type 3 and the version type, and must give
// nullopt. A type entry pointing back at the root makes the walk circular, so it has to stop
// rather than hang.
TEST(PeVersionReader, ADamagedHeaderOrResourceTreeGivesNoResourceAndReadsNothingOutside) {
  const test::TPeBuilder builder = test::TPeBuilder().Version(test::WriteVersionTree(UsualContent().Tree())).OtherType(3);
  const test::TPeLayout layout = builder.Layout();
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  // 0x3C holds the PE header's offset, and PeHeader+6 and +20 hold the section count and the
  // optional header size. Section headers are 40 bytes, so SectionTable+40+20 is the second
  // section's raw pointer. A directory's id count is at +14 and its 8-byte entries start at +16,
  // making TypeDirectory+16+8+4 the second entry's offset. A data entry holds its RVA at 0 and its
  // size at 4.
  const TCase cases[] = {
      {"PE header offset past the end", [](std::vector<uint8_t>& f) { test::PutLe32(f, 0x3C, 0xFFFFFFF0); }},
      {"PE header offset at the last bytes",
       [](std::vector<uint8_t>& f) { test::PutLe32(f, 0x3C, static_cast<uint32_t>(f.size() - 2)); }},
      {"no PE signature", [&](std::vector<uint8_t>& f) { f[layout.PeHeader] = 'N'; }},
      {"optional header larger than the file", [&](std::vector<uint8_t>& f) { test::PutLe16(f, layout.PeHeader + 20, 0xFFFF); }},
      {"65535 sections", [&](std::vector<uint8_t>& f) { test::PutLe16(f, layout.PeHeader + 6, 0xFFFF); }},
      {"resource types reaching past their section",
       [&](std::vector<uint8_t>& f) {
         const uint32_t sectionSize = f[layout.SectionTable + 48] | f[layout.SectionTable + 49] << 8;
         // One entry more than the section holds after the 16-byte header: for a 512-byte section,
         // (512 − 16) / 8 + 1 = 63 entries, or 504 bytes, 8 past the end.
         test::PutLe16(f, layout.TypeDirectory + 14, static_cast<uint16_t>((sectionSize - 16) / 8 + 1));
       }},
      {"65535 resource types", [&](std::vector<uint8_t>& f) { test::PutLe16(f, layout.TypeDirectory + 14, 0xFFFF); }},
      {"type entry pointing at the root again",
       [&](std::vector<uint8_t>& f) { test::PutLe32(f, layout.TypeDirectory + 16 + 8 + 4, 0x80000000u); }},
      {"type entry pointing far outside",
       [&](std::vector<uint8_t>& f) { test::PutLe32(f, layout.TypeDirectory + 16 + 8 + 4, 0xFFFFFFFFu); }},
      {"data size past the section",
       [&](std::vector<uint8_t>& f) { test::PutLe32(f, layout.VersionDataEntry + 4, 0x10000); }},
      {"data RVA in no section",
       [&](std::vector<uint8_t>& f) { test::PutLe32(f, layout.VersionDataEntry, 0x7FFFFFF0); }},
      {"data RVA wraps", [&](std::vector<uint8_t>& f) { test::PutLe32(f, layout.VersionDataEntry, 0xFFFFFFFF); }},
      {"section raw pointer past the end",
       [&](std::vector<uint8_t>& f) { test::PutLe32(f, layout.SectionTable + 40 + 20, 0xFFFFFE00); }},
      {"file cut inside the resource section", [&](std::vector<uint8_t>& f) { f.resize(layout.VersionData + 20); }},
      {"file cut inside the section table", [&](std::vector<uint8_t>& f) { f.resize(layout.SectionTable + 50); }},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> file = builder.Build();
    c.Damage(file);
    // Asks to drop spare capacity so that sanitizers report a read past the shortened end.
    file.shrink_to_fit();
    EXPECT_EQ(PeFileVersion(file), std::nullopt) << c.Name;
  }
}

// All eight mixes of class, byte order and numbering are built. A decoy .fennolux_versio section
// with other bytes comes first, and exactly the block must come back.
TEST(ElfVersionReader, FindsTheSectionInEveryClassAndByteOrder) {
  const std::vector<uint8_t> block = test::WriteVersionTree(UsualContent().Tree());
  for (const bool wide : {false, true}) {
    for (const bool big : {false, true}) {
      for (const bool extended : {false, true}) {
        test::TElfBuilder builder;
        builder.Wide(wide).BigEndian(big).Section(".text", {0xC3}).Section(".fennolux_versio", {1, 2});
        builder.Section(std::string(VersionSectionName), block).Section(".data", {0, 0, 0, 0});
        if (extended) builder.ExtendedNumbering();
        const std::vector<uint8_t> bytes = builder.Build();
        TMemoryByteSource file(bytes);
        EXPECT_EQ(ReadElfSection(file, VersionSectionName), block) << wide << big << extended;
      }
    }
  }
}

TEST(ElfVersionReader, ADamagedSectionTableGivesNoSection) {
  const std::vector<uint8_t> block = test::WriteVersionTree(UsualContent().Tree());
  test::TElfBuilder builder;
  builder.Section(".text", {0xC3}).Section(std::string(VersionSectionName), block);
  const size_t version = builder.SectionHeaderOffset(3);
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  // The builder defaults to 64-bit little-endian, so 0x28, 0x3A, 0x3C and 0x3E are e_shoff,
  // e_shentsize, e_shnum and e_shstrndx. Index 3 follows the null section, .shstrtab and .text.
  // With four sections, 9 is out of range, 16 is below the 64-byte entry, and class 3 is neither 1
  // nor 2.
  const TCase cases[] = {
      {"section past the end", [&](std::vector<uint8_t>& f) { builder.PutWord(f, version + builder.OffsetField(), f.size(), 8); }},
      {"section size wraps",
       [&](std::vector<uint8_t>& f) { builder.PutWord(f, version + builder.SizeField(), ~uint64_t{0} - 8, 8); }},
      {"section table past the end", [&](std::vector<uint8_t>& f) { builder.PutWord(f, 0x28, ~uint64_t{0}, 8); }},
      {"names index out of range", [&](std::vector<uint8_t>& f) { builder.PutWord(f, 0x3E, 9, 2); }},
      {"entry size too small", [&](std::vector<uint8_t>& f) { builder.PutWord(f, 0x3A, 16, 2); }},
      {"huge section count", [&](std::vector<uint8_t>& f) { builder.PutWord(f, 0x3C, 0xFFFE, 2); }},
      {"name offset past the names", [&](std::vector<uint8_t>& f) { builder.PutWord(f, version, 0xFFFFFF, 4); }},
      {"unknown class", [](std::vector<uint8_t>& f) { f[4] = 3; }},
      {"cut inside the section table", [&](std::vector<uint8_t>& f) { f.resize(version + 10); }},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> file = builder.Build();
    c.Damage(file);
    file.shrink_to_fit();
    TMemoryByteSource source(file);
    EXPECT_EQ(ReadElfSection(source, VersionSectionName), std::nullopt) << c.Name;
  }
  // A section that takes no room in the file (NOBITS) has no bytes to read.
  const std::vector<uint8_t> nobits =
      test::TElfBuilder().Section(std::string(VersionSectionName), block, 8).Build();
  TMemoryByteSource source(nobits);
  EXPECT_EQ(ReadElfSection(source, VersionSectionName), std::nullopt);
}

}  // namespace
}  // namespace fennolux
