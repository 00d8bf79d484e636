// SPDX-License-Identifier: GPL-3.0-or-later
// Probes arbitrary bytes as a carved picture, the way a recovery run does: one container for
// every input, the origin check, then a plain load whose sections are all turned into text.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "metadata/Errors.h"
#include "metadata/ExifData.h"
#include "metadata/ExifOrigin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fennolux;
  static TExifData exif;
  const std::span<const uint8_t> picture(data, size);

  (void)ExifNamesOrigin(exif, picture, true, true);
  if (!exif.Empty()) std::abort();

  try {
    exif.LoadFromJpeg(picture);
  } catch (const EReadError&) {
  } catch (const EInvalidTiffData&) {
  }
  for (int kind = 1; kind <= 6; ++kind) {
    TExifSection& section = exif.SectionOf(static_cast<TExifSectionKind>(kind));
    uint16_t previous = 0;
    for (const auto& tag : section.Tags()) {
      if (tag->ID() < previous) std::abort();
      previous = tag->ID();
      (void)tag->ValueText();
      if (section.FindTag(tag->ID()) == nullptr) std::abort();
    }
  }
  return 0;
}
