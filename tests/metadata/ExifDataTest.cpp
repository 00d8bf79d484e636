// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "metadata/Errors.h"
#include "metadata/ExifData.h"
#include "tests/support/JpegBuilder.h"
#include "tests/support/TiffBuilder.h"

namespace fennolux {
namespace {

using test::ExifPayload;
using test::TByteOrder;
using test::TJpegBuilder;
using test::TTiffBuilder;
using test::TTiffDirectoryBuilder;
using Kind = TExifSectionKind;

std::u16string MakeText(TExifData& exif) {
  TExifTag* make = exif.SectionOf(Kind::MainImage).FindTag(ExifTagId::Make);
  return make == nullptr ? u"<none>" : make->ValueText();
}

// Ids keeps the section's stored order, which is what the sorting checks need.
std::vector<uint16_t> Ids(const TExifSection& section) {
  std::vector<uint16_t> ids;
  for (const auto& tag : section.Tags()) ids.push_back(tag->ID());
  return ids;
}

// Directory() calls build the chain of linked directories; SubDirectory() builds directories
// reachable only through pointer tags.
TEST(ExifData, LoadsEveryDirectoryIntoItsSection) {
  TTiffBuilder tiff;
  TTiffDirectoryBuilder& ifd0 = tiff.Directory();
  // The second Directory() becomes IFD1, loaded as the thumbnail section.
  tiff.Directory().Longs(0x0201, {1234});  // IFD1
  // A third directory is written, and the section list shows it is not loaded.
  tiff.Directory().Shorts(0x0100, {1});  // IFD2: the walk stops at IFD1
  // Each builder call returns the directory, so the reference can be used later as a pointer
  // target.
  TTiffDirectoryBuilder& exifIfd = tiff.SubDirectory().Rationals(0x829A, {{1, 250}});
  TTiffDirectoryBuilder& interop = tiff.SubDirectory().Ascii(0x0001, "R98");
  TTiffDirectoryBuilder& gps = tiff.SubDirectory().Bytes(0x0000, TiffType::BYTE, {2, 3, 0, 0});
  // IDs out of order on purpose: the section sorts them.
  ifd0.Ascii(ExifTagId::Software, "GIMP 2.10").Pointer(ExifTagId::GpsPointer, gps).Ascii(ExifTagId::Make, "Canon");
  ifd0.Pointer(ExifTagId::ExifPointer, exifIfd);
  exifIfd.Pointer(ExifTagId::InteropPointer, interop);

  TExifData exif;
  EXPECT_TRUE(exif.LoadFromJpeg(TJpegBuilder::PictureWithExif(tiff.Build())));
  EXPECT_FALSE(exif.Empty());
  const TExifSection& main = exif.SectionOf(Kind::MainImage);
  // The expected list is in ascending ID order, whatever the order in the file.
  EXPECT_EQ(Ids(main), (std::vector<uint16_t>{ExifTagId::Make, ExifTagId::Software, ExifTagId::ExifPointer, ExifTagId::GpsPointer}));
  // IFD0 follows the 8-byte TIFF header, and its first entry follows the 2-byte entry count: 8 + 2
  // = 10, counted from the TIFF header.
  EXPECT_EQ(main.FirstEntryOffset(), 10);
  EXPECT_TRUE(main.LoadFaults().Empty());
  EXPECT_EQ(MakeText(exif), u"Canon");
  EXPECT_EQ(main.FindTag(ExifTagId::Software)->ValueText(), u"GIMP 2.10");
  EXPECT_EQ(Ids(exif.SectionOf(Kind::ThumbnailIFD)), std::vector<uint16_t>{0x0201});
  EXPECT_EQ(exif.SectionOf(Kind::ExifSubIFD).FindTag(0x829A)->ValueText(), u"1/250");
  EXPECT_EQ(exif.SectionOf(Kind::InteropSubIFD).FindTag(0x0001)->ValueText(), u"R98");
  // BYTE values print as decimal numbers joined by commas.
  EXPECT_EQ(exif.SectionOf(Kind::GpsSubIFD).FindTag(0x0000)->ValueText(), u"2,3,0,0");
  EXPECT_TRUE(exif.SectionOf(Kind::MakerNote).Empty());
  // The section kinds 1 to 6 each return a section reporting its own kind.
  for (int kind = 1; kind <= 6; ++kind) EXPECT_EQ(exif.SectionOf(static_cast<Kind>(kind)).Kind(), static_cast<Kind>(kind));

  // ClearData(true) leaves no section holding anything.
  exif.ClearData(true);
  EXPECT_TRUE(exif.Empty());
}

// The interop pointer is followed only from the EXIF sub-directory; placed in IFD0 it loads
// nothing.
TEST(ExifData, InteropPointerCountsOnlyInTheExifDirectory) {
  TTiffBuilder tiff;
  TTiffDirectoryBuilder& ifd0 = tiff.Directory();
  TTiffDirectoryBuilder& interop = tiff.SubDirectory().Ascii(0x0001, "R98");
  // The pointer goes in IFD0 here, unlike the previous test.
  ifd0.Pointer(ExifTagId::InteropPointer, interop);
  TExifData exif;
  exif.LoadFromJpeg(TJpegBuilder::PictureWithExif(tiff.Build()));
  EXPECT_TRUE(exif.SectionOf(Kind::InteropSubIFD).Empty());
}

// FindTag walks the sorted tags and gives up at the first larger ID, so it relies on the sort seen
// above.
TEST(ExifData, FindTagStopsAtTheFirstLargerId) {
  TTiffBuilder tiff;
  tiff.Directory().Ascii(ExifTagId::Software, "GIMP").Ascii(270, "a picture");
  TExifData exif;
  exif.LoadFromJpeg(TJpegBuilder::PictureWithExif(tiff.Build()));
  const TExifSection& main = exif.SectionOf(Kind::MainImage);
  // Make is absent, so its lookup returns null.
  EXPECT_EQ(main.FindTag(ExifTagId::Make), nullptr);
  ASSERT_NE(main.FindTag(ExifTagId::Software), nullptr);
  EXPECT_EQ(main.FindTag(ExifTagId::Software)->ValueText(), u"GIMP");
  EXPECT_NE(main.FindTag(270), nullptr);
  // IDs above and below every stored tag also return null.
  EXPECT_EQ(main.FindTag(0xFFFF), nullptr);
  EXPECT_EQ(main.FindTag(0), nullptr);
}

// The short APP1 with an Exif prefix is skipped as too short, and of the two full EXIF blocks only
// the first is loaded.
TEST(ExifData, ReadsOnlyTheFirstExifBlock) {
  auto tiffWithMake = [](const char* make) {
    TTiffBuilder tiff;
    tiff.Directory().Ascii(ExifTagId::Make, make);
    return tiff.Build();
  };
  // The XMP segment before them shows that other APP segments are passed over.
  const auto picture = TJpegBuilder()
                           .Soi()
                           .Xmp()
                           .Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'})  // too short to be an EXIF block
                           .Exif(tiffWithMake("First"))
                           .Exif(tiffWithMake("Second"))
                           .ScanAndEnd()
                           .Build();
  TExifData exif;
  // True means a JPEG was read, whether or not it held EXIF data.
  EXPECT_TRUE(exif.LoadFromJpeg(picture));
  EXPECT_EQ(MakeText(exif), u"First");
}

// An APP1 whose payload starts straight with a TIFF header, here big-endian, is accepted without
// the Exif prefix.
TEST(ExifData, ReadsATiffHeaderWithoutExifPrefix) {
  TTiffBuilder tiff(TByteOrder::Big);
  tiff.Directory().Ascii(ExifTagId::Make, "NIKON");
  TExifData exif;
  // The segment payload is the TIFF data alone.
  exif.LoadFromJpeg(TJpegBuilder().Soi().Segment(0xE1, tiff.Build()).ScanAndEnd().Build());
  EXPECT_EQ(MakeText(exif), u"NIKON");
}

// A damaged entry is kept under its ID but reset: header invalid, UNDEFINED type, count 0, no data
// and empty text. The faults are recorded on the section.
TEST(ExifData, DamagedEntriesBecomeInvalidTags) {
  TTiffBuilder tiff;
  // The valid SHORT entries around the damaged ones show that the walk continues past them.
  // CountField(40) states more entries than the directory holds.
  tiff.Directory()
      .Shorts(0x0100, {1})
      .Raw(ExifTagId::Make, 99, 6, 0)
      .Shorts(0x0110, {1})
      .Raw(ExifTagId::Software, TiffType::ASCII, 6, 0x1000)
      .CountField(40);
  TExifData exif;
  exif.LoadFromJpeg(TJpegBuilder::PictureWithExif(tiff.Build()));
  const TExifSection& main = exif.SectionOf(Kind::MainImage);
  // Both kinds of fault are expected in the same section.
  EXPECT_TRUE(main.LoadFaults().Contains(TLoadFault::BadEntry));
  EXPECT_TRUE(main.LoadFaults().Contains(TLoadFault::CountTruncated));
  // Make and Software are the two damaged entries.
  for (uint16_t id : {ExifTagId::Make, ExifTagId::Software}) {
    TExifTag* tag = main.FindTag(id);
    ASSERT_NE(tag, nullptr) << id;
    EXPECT_FALSE(tag->HeaderValid()) << id;
    EXPECT_EQ(tag->DataType(), TiffType::UNDEFINED) << id;
    EXPECT_EQ(tag->ElementCount(), 0) << id;
    EXPECT_TRUE(tag->Data().empty()) << id;
    EXPECT_EQ(tag->ValueText(), u"") << id;
  }
}

// The payload has the Exif prefix and the start of a TIFF header but is too short to hold a
// directory.
TEST(ExifData, InvalidTiffDataLeavesLoadFromJpeg) {
  // The exception leaves LoadFromJpeg, and its message text is part of the checked behavior.
  const auto picture = TJpegBuilder()
                           .Soi()
                           .Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 0x49, 0x49, 0x2A, 0x00, 0x08, 0x00})
                           .ScanAndEnd()
                           .Build();
  TExifData exif;
  try {
    exif.LoadFromJpeg(picture);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidTiffData& error) {
    EXPECT_STREQ(error.what(), "Invalid TIFF data");
  }
  // A load that throws leaves nothing behind.
  EXPECT_TRUE(exif.Empty());
}

// The segment after the EXIF block claims 500 bytes but has 3. The read error is thrown after IFD0
// has been loaded, and IFD0 is kept.
TEST(ExifData, ReadErrorAfterTheExifBlockKeepsWhatWasLoaded) {
  TTiffBuilder tiff;
  tiff.Directory().Ascii(ExifTagId::Make, "Canon");
  // SegmentWithLength writes a length field that disagrees with the bytes that follow.
  const auto picture = TJpegBuilder().Soi().Exif(tiff.Build()).SegmentWithLength(0xDB, 500, {1, 2, 3}).Build();
  TExifData exif;
  EXPECT_THROW(exif.LoadFromJpeg(picture), EReadError);
  EXPECT_EQ(MakeText(exif), u"Canon");
}

// Each load first drops what the previous one loaded: a JPEG without EXIF returns true but empty,
// a non-JPEG or a lone 0xFF returns false, and a truncated JPEG throws. All of them leave the data
// empty.
TEST(ExifData, EachLoadStartsAfresh) {
  TTiffBuilder tiff;
  tiff.Directory().Ascii(ExifTagId::Make, "Canon");
  const auto withExif = TJpegBuilder::PictureWithExif(tiff.Build());
  const auto withoutExif = TJpegBuilder().Soi().Jfif().ScanAndEnd().Build();
  // PNG-style bytes, not a JPEG start marker.
  const auto notJpeg = std::vector<uint8_t>{0x89, 'P', 'N', 'G'};
  // A segment whose declared length runs past the end of the bytes.
  const auto truncated = TJpegBuilder().Soi().Segment(0xE0, {1}).Build();

  TExifData exif;
  EXPECT_TRUE(exif.LoadFromJpeg(withExif));
  EXPECT_TRUE(exif.LoadFromJpeg(withoutExif));
  EXPECT_TRUE(exif.Empty());

  exif.LoadFromJpeg(withExif);
  EXPECT_FALSE(exif.LoadFromJpeg(notJpeg));
  EXPECT_TRUE(exif.Empty());

  exif.LoadFromJpeg(withExif);
  EXPECT_FALSE(exif.LoadFromJpeg(std::vector<uint8_t>{0xFF}));
  EXPECT_TRUE(exif.Empty());

  exif.LoadFromJpeg(withExif);
  // The earlier data is dropped even when the load ends in an exception.
  EXPECT_THROW(exif.LoadFromJpeg(truncated), EReadError);
  EXPECT_TRUE(exif.Empty());
}

// ValueText of IFD0 tag `id` after loading a picture whose IFD0 `fill` wrote.
struct TTextCase {
  // Name labels the case in failure messages.
  const char* Name;
  std::function<void(TTiffDirectoryBuilder&)> Fill;
  std::u16string Expected;
  // Any section other than MainImage is filled as a sub-directory reached from IFD0 through
  // ExifPointer.
  Kind Section = Kind::MainImage;
  // Id is the tag read back; 0x9C9B lies inside the range the XP cases below treat as text in
  // IFD0.
  uint16_t Id = 0x9C9B;
};

std::u16string LoadedText(const TTextCase& c, TByteOrder order) {
  TTiffBuilder tiff(order);
  TTiffDirectoryBuilder& ifd0 = tiff.Directory();
  // Only MainImage fills IFD0 directly; every other section goes through the EXIF pointer.
  if (c.Section == Kind::MainImage) {
    c.Fill(ifd0);
  } else {
    TTiffDirectoryBuilder& sub = tiff.SubDirectory();
    c.Fill(sub);
    ifd0.Pointer(ExifTagId::ExifPointer, sub);
  }
  TExifData exif;
  exif.LoadFromJpeg(TJpegBuilder::PictureWithExif(tiff.Build()));
  TExifTag* tag = exif.SectionOf(c.Section).FindTag(c.Id);
  if (tag == nullptr) return u"<none>";
  std::u16string text = tag->ValueText();
  // After ValueText, TextCache must hold the same text.
  EXPECT_EQ(tag->TextCache(), text) << c.Name;
  return text;
}

// Every case runs in both byte orders and must give the same text.
void ExpectTexts(const std::vector<TTextCase>& cases) {
  for (const TTextCase& c : cases)
    for (TByteOrder order : {TByteOrder::Little, TByteOrder::Big})
      EXPECT_EQ(LoadedText(c, order), c.Expected) << c.Name << (order == TByteOrder::Big ? " (big-endian)" : "");
}

// Bytes copies exactly the characters in the view, with no terminator, so the "sv" literal below
// keeps its inner zeros.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// XP text is decoded as UTF-16 little-endian in both byte orders and only in IFD0. RATIONAL /1
// prints as an integer, /0 prints as nothing, and SRATIONAL and IFD values are signed.
TEST(ExifTagValueText, FollowsTheTypeTable) {
  using namespace std::literals;
  constexpr uint16_t Id = 0x9C9B;
  // "ABCD" becomes "ABC" because the last ASCII byte is dropped even when it is not zero.
  ExpectTexts({
      {"ASCII", [](auto& d) { d.Ascii(Id, "Canon"); }, u"Canon"},
      {"ASCII keeps inner zeros", [](auto& d) { d.Bytes(Id, TiffType::ASCII, Bytes("Canon\0\0\0"sv)); }, u"Canon\0\0"s},
      {"ASCII drops the last byte whatever it is", [](auto& d) { d.Bytes(Id, TiffType::ASCII, Bytes("ABCD")); }, u"ABC"},
      {"ASCII of count 1", [](auto& d) { d.Bytes(Id, TiffType::ASCII, {0}); }, u""},
      {"ASCII is UTF-8", [](auto& d) { d.Ascii(Id, "Caf\xC3\xA9 \xE2\x82\xAC"); }, u"Caf\u00E9 \u20AC"},
      {"ASCII bad UTF-8", [](auto& d) { d.Ascii(Id, "A\xFF" "B\xC3"); }, u"A\uFFFDB\uFFFD"},
      {"UNDEFINED as hex", [](auto& d) { d.Bytes(Id, TiffType::UNDEFINED, {0x41, 0x42, 0x43, 0x0A, 0xFF}); }, u"4142430AFF"},
      {"XP text in IFD0", [](auto& d) { d.Bytes(Id, TiffType::BYTE, {'H', 0, 'i', 0, 0xAC, 0x20, 0, 0}); }, u"Hi\u20AC"},
      {"XP text of count 1", [](auto& d) { d.Bytes(Id, TiffType::BYTE, {'H'}); }, u""},
      {"XP tag number outside IFD0 is numbers",
       [](auto& d) { d.Bytes(Id, TiffType::BYTE, {'H', 0, 0, 0}); },
       u"72,0,0,0",
       Kind::ExifSubIFD},
      {"count 0", [](auto& d) { d.Shorts(Id, {}); }, u""},
      {"BYTE", [](auto& d) { d.Bytes(0x0100, TiffType::BYTE, {255}); }, u"255", Kind::MainImage, 0x0100},
      {"SHORTs", [](auto& d) { d.Shorts(Id, {1, 2, 65535}); }, u"1,2,65535"},
      {"LONG", [](auto& d) { d.Longs(Id, {4294967295u}); }, u"4294967295"},
      {"SBYTE", [](auto& d) { d.Bytes(Id, TiffType::SBYTE, {0xFF, 0x7F}); }, u"-1,127"},
      {"SSHORT", [](auto& d) { d.Shorts(Id, {0xFFFE}, TiffType::SSHORT); }, u"-2"},
      {"SLONG", [](auto& d) { d.Longs(Id, {0xFFFFFFFD}, TiffType::SLONG); }, u"-3"},
      {"IFD is signed", [](auto& d) { d.Longs(Id, {0xFFFFFFFF, 8}, TiffType::IFD); }, u"-1,8"},
      {"RATIONAL", [](auto& d) { d.Rationals(Id, {{1, 3}}); }, u"1/3"},
      {"RATIONALs: /1 and /0", [](auto& d) { d.Rationals(Id, {{5, 1}, {7, 0}, {4000000000u, 3}}); }, u"5,,4000000000/3"},
      {"SRATIONAL", [](auto& d) { d.Rationals(Id, {{0xFFFFFFFF, 2}, {3, 0xFFFFFFFF}}, TiffType::SRATIONAL); }, u"-1/2,3/-1"},
      {"FLOAT", [](auto& d) { d.Floats(Id, {1.5f}); }, u"1.5"},
      {"DOUBLEs", [](auto& d) { d.Doubles(Id, {0.25, -2, 1e300}); }, u"0.25,-2,1e+300"},
      {"last XP tag number", [](auto& d) { d.Bytes(0x9C9F, TiffType::BYTE, {'H', 0, 0, 0}); }, u"H", Kind::MainImage, 0x9C9F},
      {"below the XP tags", [](auto& d) { d.Bytes(0x9C9A, TiffType::BYTE, {'H', 0, 0, 0}); }, u"72,0,0,0", Kind::MainImage, 0x9C9A},
      {"above the XP tags", [](auto& d) { d.Bytes(0x9CA0, TiffType::BYTE, {'H', 0, 0, 0}); }, u"72,0,0,0", Kind::MainImage, 0x9CA0},
  });
}

// Restores the C locale's numeric category when a test is done.
class TNumericLocale {
 public:
  // Saved copies the current name before the change, because the string setlocale returns may be
  // overwritten by the next call.
  explicit TNumericLocale(const char* name) : Saved(std::setlocale(LC_NUMERIC, nullptr)) {
    Active = std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  // The old locale is restored even when the requested one could not be set.
  ~TNumericLocale() { std::setlocale(LC_NUMERIC, Saved.c_str()); }
  // Active is false when the named locale is not installed.
  bool Active = false;

 private:
  std::string Saved;
};

// With a decimal comma, a lone value prints bare, but in a list each value containing the comma is
// quoted so the list separator stays unambiguous; the integer 2 needs no quotes.
TEST(ExifTagValueText, UsesTheUsersDecimalSeparatorAndQuotesItInLists) {
  TNumericLocale german("de_DE.UTF-8");
  if (!german.Active) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
  constexpr uint16_t Id = 0x9C9B;
  // Both byte orders are checked here too.
  ExpectTexts({
      {"one FLOAT", [](auto& d) { d.Floats(Id, {1.5f}); }, u"1,5"},
      {"DOUBLEs", [](auto& d) { d.Doubles(Id, {1.5, 2, -0.25}); }, u"\"1,5\",2,\"-0,25\""},
  });
}

}  // namespace
}  // namespace fennolux
