// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "metadata/ExifOrigin.h"
#include "tests/support/JpegBuilder.h"
#include "tests/support/TiffBuilder.h"

namespace fennolux {
namespace {

using test::TJpegBuilder;
using test::TTiffBuilder;
using test::TTiffDirectoryBuilder;

// Builds a JPEG whose EXIF block is a TIFF filled by the callback. The callback gets IFD0 and the
// builder as well, so a case can add a sub-directory or a second directory in the chain.
std::vector<uint8_t> Picture(const std::function<void(TTiffDirectoryBuilder& ifd0, TTiffBuilder& tiff)>& fill) {
  TTiffBuilder tiff;
  fill(tiff.Directory(), tiff);
  return TJpegBuilder::PictureWithExif(tiff.Build());
}

// Every code unit up to U+0020 counts as blank, including zero, tab, CR, LF and 0x1F. Such units
// are removed only at the two ends.
TEST(TrimText, DropsCodeUnitsUpToSpaceAtBothEnds) {
  using namespace std::literals;
  EXPECT_EQ(TrimText(u"\0 \t Canon EOS\r\n\0\x1F "sv), u"Canon EOS");
  // A zero inside the text survives because only the ends are trimmed; the literal needs the sv
  // suffix to keep it.
  EXPECT_EQ(TrimText(u"Can\0on"sv), u"Can\0on"sv);
  // A text made only of blanks trims to empty.
  EXPECT_EQ(TrimText(u"\0\0 "sv), u"");
  // U+00A0 lies above U+0020, so it is not trimmed even though it is a space.
  EXPECT_EQ(TrimText(u"\u00A0x\u00A0"sv), u"\u00A0x\u00A0");  // no-break space is above U+0020
}

TEST(ExifNamesOrigin, JudgesMakeAndSoftwareOfTheMainImage) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Picture;
    bool ByCamera;    // filter flag 2
    bool BySoftware;  // filter flag 4
    bool ByEither;    // flags 2 and 4
  };
  // Each case made with this helper writes tag 271 as an ASCII string into IFD0.
  const auto make = [](const char* text) { return Picture([=](auto& ifd0, auto&) { ifd0.Ascii(271, text); }); };
  const TCase cases[] = {
      {"Make Canon", make("Canon"), true, false, true},
      {"Make with trailing zeros", Picture([](auto& ifd0, auto&) { ifd0.Bytes(271, 2, {'C', 'a', 'n', 'o', 'n', 0, 0, 0}); }),
       true, false, true},
      {"Make empty", make(""), false, false, false},
      {"Make spaces only", make("   "), false, false, false},
      {"Make of control characters and zeros", Picture([](auto& ifd0, auto&) { ifd0.Bytes(271, 2, {'\t', 0, ' ', 0}); }),
       false, false, false},
      {"Make of type 99", Picture([](auto& ifd0, auto&) { ifd0.Raw(271, 99, 6, 0); }), false, false, false},
      {"Make pointing past the block", Picture([](auto& ifd0, auto&) { ifd0.Raw(271, 2, 6, 0x4000); }), false, false, false},
      {"Make as UNDEFINED bytes has a hex text", Picture([](auto& ifd0, auto&) { ifd0.Bytes(271, 7, {'C', 'a', 'n'}); }),
       true, false, true},
      {"Make only in the Exif sub-directory",
       Picture([](auto& ifd0, auto& tiff) {
         // The Make sits only in the sub-directory reached through pointer 0x8769, and the
         // expected results show it is not judged.
         auto& exif = tiff.SubDirectory().Ascii(271, "Canon");
         ifd0.Pointer(0x8769, exif);
       }),
       false, false, false},
      {"Make only in IFD1",
       Picture([](auto& ifd0, auto& tiff) {
         // Gives IFD0 an entry of its own, so the second Directory call starts IFD1 and the Make
         // exists only there.
         ifd0.Shorts(0x0100, {1});
         tiff.Directory().Ascii(271, "Canon");
       }),
       false, false, false},
      {"Software only", Picture([](auto& ifd0, auto&) { ifd0.Ascii(305, "GIMP 2.10"); }), false, true, true},
      {"Make and Software", Picture([](auto& ifd0, auto&) { ifd0.Ascii(271, "Canon").Ascii(305, "Firmware 1.0"); }), true,
       true, true},
      {"empty Make, Software", Picture([](auto& ifd0, auto&) { ifd0.Ascii(271, " ").Ascii(305, "GIMP"); }), false, true,
       true},
      {"EXIF without either", Picture([](auto& ifd0, auto&) { ifd0.Shorts(0x0112, {1}); }), false, false, false},
      {"no EXIF block", TJpegBuilder().Soi().Jfif().ScanAndEnd().Build(), false, false, false},
      {"not a JPEG", {0x00, 0x01, 0x02}, false, false, false},
  };
  // One container serves all four calls of a case, so each call must leave nothing behind that
  // sways the next.
  for (const TCase& c : cases) {
    TExifData exif;
    EXPECT_EQ(ExifNamesOrigin(exif, c.Picture, true, false), c.ByCamera) << c.Name << ", camera filter";
    // The container is empty after the call, even when a Make was read from it.
    EXPECT_TRUE(exif.Empty()) << c.Name;
    EXPECT_EQ(ExifNamesOrigin(exif, c.Picture, false, true), c.BySoftware) << c.Name << ", software filter";
    EXPECT_EQ(ExifNamesOrigin(exif, c.Picture, true, true), c.ByEither) << c.Name << ", both filters";
    // With neither filter flag set, no picture counts as named, whatever its tags.
    EXPECT_FALSE(ExifNamesOrigin(exif, c.Picture, false, false)) << c.Name << ", no filter flag";
  }
}

// A read error after the EXIF block keeps the answer from the tags already loaded. A failure
// before the block gives false, and no exception leaves the call.
TEST(ExifNamesOrigin, ReaderErrorsDoNotEscapeAndWhatWasLoadedCounts) {
  TTiffBuilder tiff;
  tiff.Directory().Ascii(271, "Canon");
  const auto block = tiff.Build();
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Picture;
    bool Expected;
  };
  const TCase cases[] = {
      {"segment after the EXIF block overruns the picture",
       TJpegBuilder().Soi().Exif(block).SegmentWithLength(0xDB, 900, {1, 2}).Build(), true},
      {"picture ends right after the EXIF block", TJpegBuilder().Soi().Exif(block).Build(), true},
      {"picture ends before the EXIF block", TJpegBuilder().Soi().SegmentWithLength(0xE0, 900, {1, 2}).Build(), false},
      {"only SOI", TJpegBuilder().Soi().Build(), false},
      {"EXIF block too short for its TIFF header",
       TJpegBuilder().Soi().Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0}).ScanAndEnd().Build(), false},
  };
  for (const TCase& c : cases) {
    TExifData exif;
    bool names = false;
    // `names` starts false, so a throw also shows as a mismatch in the cases that expect true.
    EXPECT_NO_THROW(names = ExifNamesOrigin(exif, c.Picture, true, false)) << c.Name;
    EXPECT_EQ(names, c.Expected) << c.Name;
    EXPECT_TRUE(exif.Empty()) << c.Name;
  }
}

// Using the container for a picture without EXIF, or for one that runs out of bytes, does not
// change the answer for the Canon picture after it.
TEST(ExifNamesOrigin, OneContainerServesPicturesInTurn) {
  TTiffBuilder tiff;
  tiff.Directory().Ascii(271, "Canon");
  const auto canon = TJpegBuilder::PictureWithExif(tiff.Build());
  const auto plain = TJpegBuilder().Soi().Jfif().ScanAndEnd().Build();
  // A JFIF header with no scan and no end, so the walk runs out of bytes.
  const auto broken = TJpegBuilder().Soi().Jfif().Build();
  TExifData exif;
  EXPECT_TRUE(ExifNamesOrigin(exif, canon, true, true));
  EXPECT_FALSE(ExifNamesOrigin(exif, plain, true, true));
  EXPECT_TRUE(ExifNamesOrigin(exif, canon, true, true));
  EXPECT_FALSE(ExifNamesOrigin(exif, broken, true, true));
  EXPECT_TRUE(ExifNamesOrigin(exif, canon, true, true));
}

}  // namespace
}  // namespace fennolux
