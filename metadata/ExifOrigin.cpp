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

void LoadPictureExif(TExifData& exif, std::span<const uint8_t> picture) {
  try {
    exif.LoadFromJpeg(picture);
  } catch (const EReadError&) {
    // A picture whose header is cut short or damaged behind its EXIF block still says who
    // made it; the sections keep what was read before the error.
  } catch (const EInvalidTiffData&) {
  } catch (const EInvalidJPEGHeader&) {
  }
}

bool ExifNamesOrigin(const TExifData& loaded, bool wantMake, bool wantSoftware) {
  if (loaded.Empty()) return false;
  const TExifSection& mainImage = loaded.SectionOf(TExifSectionKind::MainImage);
  bool names = wantMake && NamesSomething(mainImage, ExifTagId::Make);
  if (!names && wantSoftware) names = NamesSomething(mainImage, ExifTagId::Software);
  return names;
}

bool ExifNamesOrigin(TExifData& exif, std::span<const uint8_t> picture, bool wantMake, bool wantSoftware) {
  LoadPictureExif(exif, picture);
  const bool names = ExifNamesOrigin(exif, wantMake, wantSoftware);
  exif.ClearData(true);
  return names;
}

}  // namespace fennolux
