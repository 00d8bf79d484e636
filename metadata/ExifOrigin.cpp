// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/ExifOrigin.h"

#include "metadata/Errors.h"

namespace fennolux {

namespace {

bool NamesSomething(const TExifSection& mainImage, uint16_t id) {
  TExifTag* tag = mainImage.FindTag(id);
  return tag != nullptr && tag->HeaderValid() && !TrimText(tag->ValueText()).empty();
}

}  // namespace

std::u16string_view TrimText(std::u16string_view text) {
  const auto isBlank = [](char16_t c) { return c <= u' '; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool ExifNamesOrigin(TExifData& exif, std::span<const uint8_t> picture, bool wantMake, bool wantSoftware) {
  try {
    exif.LoadFromJpeg(picture);
  } catch (const EReadError&) {
    // A picture whose header is cut short or damaged behind its EXIF block still says who
    // made it; the sections keep what was read before the error.
  } catch (const EInvalidTiffData&) {
  } catch (const EInvalidJPEGHeader&) {
  }
  if (exif.Empty()) return false;

  const TExifSection& mainImage = exif.SectionOf(TExifSectionKind::MainImage);
  bool names = wantMake && NamesSomething(mainImage, ExifTagId::Make);
  if (!names && wantSoftware) names = NamesSomething(mainImage, ExifTagId::Software);
  exif.ClearData(true);
  return names;
}

}  // namespace fennolux
