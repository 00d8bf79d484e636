// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "metadata/ByteStream.h"
#include "metadata/TiffParser.h"

namespace fennolux {

class TExifData;
class TExifSection;

/// The six places an EXIF block's entries are sorted into.
enum class TExifSectionKind : uint8_t {
  MainImage = 1,      ///< IFD0, the first directory of the chain
  ExifSubIFD = 2,     ///< reached through tag 0x8769 of MainImage
  InteropSubIFD = 3,  ///< reached through tag 0xA005 of ExifSubIFD
  GpsSubIFD = 4,      ///< reached through tag 0x8825 of MainImage
  ThumbnailIFD = 5,   ///< IFD1, the directory after IFD0
  MakerNote = 6,      ///< never filled here
};

/// Tag numbers the probe looks at.
namespace ExifTagId {
inline constexpr uint16_t Make = 271;
inline constexpr uint16_t Software = 305;
inline constexpr uint16_t DateTime = 0x0132;
inline constexpr uint16_t DateTimeOriginal = 0x9003;
inline constexpr uint16_t DateTimeDigitized = 0x9004;
inline constexpr uint16_t ExifPointer = 0x8769;
inline constexpr uint16_t GpsPointer = 0x8825;
inline constexpr uint16_t InteropPointer = 0xA005;
}  // namespace ExifTagId

/// One loaded entry: its type and count (UNDEFINED and 0 for an entry that was invalid as
/// read) and its value bytes in host byte order. Owned by its section.
class TExifTag {
 public:
  /// Makes a tag from an entry with zero-filled data of the tag's own size; the section
  /// fills the data.
  TExifTag(const TExifSection& section, const TTiffTagInfo& entry);

  uint16_t ID() const { return TagId; }
  uint16_t DataType() const { return Type; }
  /// Never negative.
  int32_t ElementCount() const { return Count; }
  /// ElementCount x element size bytes, numbers in host byte order.
  const std::vector<uint8_t>& Data() const { return Bytes; }
  /// DataOffset of the entry the tag was read from, counted from the TIFF header.
  int64_t SourceOffset() const { return SourceAt; }
  uint32_t SourceSize() const { return SourceBytes; }
  /// True when the entry's type and count were valid as read.
  bool HeaderValid() const { return Valid; }
  const TExifSection& Section() const { return Owner; }

  /// The value as text: ASCII decoded from the locale's character set (inner zero bytes
  /// kept as U+0000, the last byte dropped), UNDEFINED as uppercase hex, Windows XP text
  /// tags of the main image as UTF-16LE, numbers as decimal texts joined by commas.
  /// Computed once and cached; an empty result is computed again on the next call.
  const std::u16string& ValueText();
  /// The text ValueText last computed; empty until then.
  const std::u16string& TextCache() const { return Cache; }

 private:
  friend class TExifSection;

  std::u16string Cache;
  std::vector<uint8_t> Bytes;
  uint16_t Type = 0;
  int32_t Count = 0;
  uint16_t TagId = 0;
  int64_t SourceAt = 0;
  uint32_t SourceBytes = 0;
  bool Valid = false;
  const TExifSection& Owner;
};

/// The tags of one directory, sorted by ascending ID, with the faults met reading it.
/// Owned by its TExifData and lives as long as it.
class TExifSection {
 public:
  TExifSection(TExifData& owner, TExifSectionKind kind) : Container(owner), SectionKind(kind) {}
  TExifSection(const TExifSection&) = delete;
  TExifSection& operator=(const TExifSection&) = delete;

  TExifSectionKind Kind() const { return SectionKind; }
  /// HeaderOffset of the first entry loaded; 0 when none.
  int64_t FirstEntryOffset() const { return FirstEntryAt; }
  const TLoadFaults& LoadFaults() const { return Faults; }
  /// False after every load.
  bool Modified() const { return IsModified; }
  TExifData& Owner() const { return Container; }
  /// In ascending ID order.
  const std::vector<std::unique_ptr<TExifTag>>& Tags() const { return TagList; }
  bool Empty() const { return TagList.empty(); }

  /// The tag with this ID, or nullptr. Walks the sorted list and stops at the first tag
  /// whose ID is not smaller.
  TExifTag* FindTag(uint16_t id) const;

  /// Replaces the section's content with the entries of `directory`, reading their values
  /// through `parser`.
  void LoadFromDirectory(const TFoundTiffDirectory& directory, TTiffParser& parser);
  /// Destroys every tag and forgets the faults.
  void Clear();

 private:
  TExifData& Container;
  int64_t FirstEntryAt = 0;
  TExifSectionKind SectionKind;
  TLoadFaults Faults;
  bool IsModified = false;
  std::vector<std::unique_ptr<TExifTag>> TagList;
};

/// The EXIF block of one JPEG picture, sorted into six sections. One container can serve
/// any number of pictures in turn: every load starts by clearing.
/// Thread contract: one thread at a time.
class TExifData {
 public:
  TExifData();
  TExifData(const TExifData&) = delete;
  TExifData& operator=(const TExifData&) = delete;

  /// Loads the first APP1 EXIF block of the picture that starts at the stream's position.
  /// Returns false, loading nothing, when the picture does not start with FF D8; true
  /// otherwise, with or without an EXIF block. Throws EReadError when the marker walk runs
  /// past the picture (also after the EXIF block was loaded: the walk goes on to the end of
  /// the header) and EInvalidTiffData when the EXIF block is too short for its TIFF header.
  /// After an exception the sections keep what was loaded before it.
  bool LoadFromJpeg(TByteStream& stream);
  /// The same for a picture held in `picture`, from its first byte.
  bool LoadFromJpeg(std::span<const uint8_t> picture);

  /// True when no section holds a tag.
  bool Empty() const;
  TExifSection& SectionOf(TExifSectionKind kind) { return *Sections[static_cast<size_t>(kind) - 1]; }
  const TExifSection& SectionOf(TExifSectionKind kind) const { return *Sections[static_cast<size_t>(kind) - 1]; }

  /// Empties every section. `all` also drops any other metadata the container holds (there
  /// is none besides the sections yet).
  void ClearData(bool all);

 private:
  void LoadFromTiffBlock(std::span<const uint8_t> block);
  void LoadSubDirectory(TTiffParser& parser, TExifSectionKind from, uint16_t pointerId, TExifSectionKind into);

  std::array<std::unique_ptr<TExifSection>, 6> Sections;
};

}  // namespace fennolux
