// SPDX-License-Identifier: GPL-3.0-or-later
// Reads arbitrary bytes as the TIFF structure of an EXIF block: the whole chain, every value,
// and every sub-directory a loaded tag may point to. Checks the promises the readers make:
// counts capped by the block, values inside it, and no read error once a directory is read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "metadata/Errors.h"
#include "metadata/ExifData.h"
#include "metadata/TiffParser.h"

namespace {

using namespace fennolux;

void CheckDirectory(const TFoundTiffDirectory& directory, const TTiffParser& parser, uint64_t blockSize) {
  const uint64_t room = blockSize - parser.Base();
  if (directory.Entries.size() > blockSize / 12) std::abort();
  if (directory.LoadFaults.Contains(TLoadFault::BadDirectoryOffset) && !directory.Entries.empty()) std::abort();
  for (const TTiffTagInfo& entry : directory.Entries) {
    const int64_t size = entry.DataSize();
    if (size > 4 && (entry.DataOffset < 8 || static_cast<uint64_t>(entry.DataOffset) > room ||
                     static_cast<uint64_t>(size) > room - static_cast<uint64_t>(entry.DataOffset)))
      std::abort();
  }
}

void LoadAll(TTiffParser& parser, TExifSection& section, const TFoundTiffDirectory& directory, uint64_t blockSize) {
  CheckDirectory(directory, parser, blockSize);
  section.LoadFromDirectory(directory, parser);
  for (const auto& tag : section.Tags()) {
    (void)tag->ValueText();
    if (auto sub = parser.LoadSubDirectory(*tag)) {
      if (sub->Index != tag->ID() || sub->Parent != &section) std::abort();
      CheckDirectory(*sub, parser, blockSize);
    }
  }
}

void Read(std::span<const uint8_t> bytes, uint64_t base) {
  TByteStream block(bytes);
  block.Seek(base);
  try {
    TTiffParser parser(block);
    TExifData exif;
    int directories = 0;
    while (parser.MoveNext()) {
      if (++directories > TTiffParser::MaxChainLength) std::abort();
      const TFoundTiffDirectory current = parser.Current();
      LoadAll(parser, exif.SectionOf(TExifSectionKind::MainImage), current, bytes.size());
    }
  } catch (const EInvalidTiffData&) {
  }
  // EReadError is not caught: after ReadDirectory it would be a broken promise.
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  Read(bytes, 0);
  static constexpr uint8_t Prefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (size >= sizeof Prefix && std::memcmp(data, Prefix, sizeof Prefix) == 0) Read(bytes, sizeof Prefix);
  return 0;
}
