// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/ExifData.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "metadata/Errors.h"
#include "metadata/JpegHeaderParser.h"
#include "metadata/LocaleText.h"

namespace fennolux {

namespace {

// This is the prefix that may come before the TIFF header in an APP1 payload; LoadFromTiffBlock
// skips it only when all six bytes match.
constexpr std::array<uint8_t, 6> ExifPrefix{0x45, 0x78, 0x69, 0x66, 0x00, 0x00};

// Windows XP keeps its title, comment, author, keywords and subject as UTF-16LE in BYTE
// tags 0x9C9B to 0x9C9F of the main image.
constexpr uint16_t FirstXpTextTag = 0x9C9B;
constexpr uint16_t LastXpTextTag = 0x9C9F;

// memcpy reads a T from any byte offset without alignment or aliasing trouble, in host byte order.
// The caller must keep (index + 1) * sizeof(T) within data, since nothing is checked here.
template <typename T>
T ElementAt(const std::vector<uint8_t>& data, size_t index) {
  T value{};
  std::memcpy(&value, data.data() + index * sizeof(T), sizeof(T));
  return value;
}

// Maps each char to one code unit, which is only correct for ASCII input such as the output of
// to_string and to_chars.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

template <typename T>
std::u16string IntegerText(T value) {
  return Widen(std::to_string(value));
}

template <typename T>
std::u16string RationalText(T numerator, T denominator) {
  // A zero denominator gives empty text, and a denominator of 1 gives just the numerator. For
  // example, {72, 1} gives "72" and {1, 250} gives "1/250".
  if (denominator == 0) return {};
  if (denominator == 1) return IntegerText(numerator);
  return IntegerText(numerator) + u"/" + IntegerText(denominator);
}

template <typename T>
std::u16string FloatText(T value) {
  // The general format picks the shorter of fixed and exponent notation. Only the first '.' is
  // swapped for the locale's separator, so 1.5 becomes "1,5" where a comma is the separator.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general);
  std::u16string text = Widen(std::string_view(buffer.data(), result.ptr));
  const size_t point = text.find(u'.');
  if (point != std::u16string::npos) text.replace(point, 1, LocaleDecimalSeparator());
  return text;
}

// Here i counts elements, not bytes. A rational element takes two 32-bit words, so element i is
// read from words 2i and 2i+1. IFD values print as signed 32-bit, and any unlisted type gives
// empty text.
std::u16string ElementText(uint16_t dataType, const std::vector<uint8_t>& data, size_t i) {
  switch (dataType) {
    case TiffType::BYTE:
      return IntegerText(unsigned{ElementAt<uint8_t>(data, i)});
    case TiffType::SHORT:
      return IntegerText(unsigned{ElementAt<uint16_t>(data, i)});
    case TiffType::LONG:
      return IntegerText(ElementAt<uint32_t>(data, i));
    case TiffType::SBYTE:
      return IntegerText(int{ElementAt<int8_t>(data, i)});
    case TiffType::SSHORT:
      return IntegerText(int{ElementAt<int16_t>(data, i)});
    case TiffType::SLONG:
    case TiffType::IFD:
      return IntegerText(ElementAt<int32_t>(data, i));
    case TiffType::RATIONAL:
      return RationalText(ElementAt<uint32_t>(data, 2 * i), ElementAt<uint32_t>(data, 2 * i + 1));
    case TiffType::SRATIONAL:
      return RationalText(ElementAt<int32_t>(data, 2 * i), ElementAt<int32_t>(data, 2 * i + 1));
    case TiffType::FLOAT:
      return FloatText(ElementAt<float>(data, i));
    case TiffType::DOUBLE:
      return FloatText(ElementAt<double>(data, i));
    default:
      return {};
  }
}

// A list element is quoted when it could not be split back out of the comma list unquoted.
bool NeedsQuotes(const std::u16string& text) {
  // Control characters, space, comma and quote all force quotes. A FloatText result of "1,5" is
  // quoted, so it is not split into two elements.
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c <= u' ' || c == u',' || c == u'"'; });
}

// Embedded quotes are doubled: a"b becomes "a""b".
std::u16string Quoted(const std::u16string& text) {
  std::u16string quoted = u"\"";
  for (char16_t c : text) {
    quoted.push_back(c);
    if (c == u'"') quoted.push_back(c);
  }
  quoted.push_back(u'"');
  return quoted;
}

}  // namespace

// An invalid entry becomes UNDEFINED with count 0, so it holds no bytes and has empty text. The
// size is worked out in 64 bits, and Bytes starts zero-filled until LoadFromDirectory loads the
// data.
TExifTag::TExifTag(const TExifSection& section, const TTiffTagInfo& entry) : Owner(section) {
  TagId = entry.ID;
  Valid = entry.IsValid();
  Type = Valid ? entry.DataType : TiffType::UNDEFINED;
  Count = Valid ? entry.ElementCount : 0;
  const auto size = static_cast<size_t>(int64_t{Count} * TiffElementSize(Type));
  Bytes.assign(size, 0);
  SourceAt = entry.DataOffset;
  SourceBytes = static_cast<uint32_t>(size);
}

const std::u16string& TExifTag::ValueText() {
  // An empty cache means "not yet computed", so a value whose text really is empty is rebuilt on
  // every call. A count of 0 returns empty at once.
  if (!Cache.empty() || Count == 0) return Cache;
  const auto count = static_cast<size_t>(Count);
  if (Type == TiffType::ASCII) {
    // The last byte is meant to be the terminating zero and is dropped whatever it holds.
    Cache = DecodeLocaleText(std::span(Bytes).first(count - 1));
  } else if (Type == TiffType::UNDEFINED) {
    // Two uppercase hex digits per byte with no separator; for example, bytes 0x80, 0x7F give
    // "807F".
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (uint8_t byte : Bytes) {
      Cache.push_back(static_cast<char16_t>(Hex[byte >> 4]));
      Cache.push_back(static_cast<char16_t>(Hex[byte & 0x0F]));
    }
  } else if (Type == TiffType::BYTE && Owner.Kind() == TExifSectionKind::MainImage && TagId >= FirstXpTextTag &&
             TagId <= LastXpTextTag) {
    // Two bytes per code unit; the last unit is the terminating zero.
    const size_t units = count / 2 == 0 ? 0 : count / 2 - 1;
    // The low byte comes first. With an odd count the last byte is never read.
    for (size_t i = 0; i < units; ++i) Cache.push_back(static_cast<char16_t>(Bytes[2 * i] | (Bytes[2 * i + 1] << 8)));
  } else if (count == 1) {
    // A single element is never quoted; only list elements need quotes to stay separable.
    Cache = ElementText(Type, Bytes, 0);
  } else {
    for (size_t i = 0; i < count; ++i) {
      std::u16string element = ElementText(Type, Bytes, i);
      if (i > 0) Cache.push_back(u',');
      Cache += NeedsQuotes(element) ? Quoted(element) : element;
    }
  }
  return Cache;
}

// This relies on TagList being sorted by ascending ID, which LoadFromDirectory ensures. The scan
// stops at the first ID not below id, so with duplicate IDs the earliest entry in directory order
// is returned.
TExifTag* TExifSection::FindTag(uint16_t id) const {
  for (const auto& tag : TagList) {
    if (tag->ID() < id) continue;
    return tag->ID() == id ? tag.get() : nullptr;
  }
  return nullptr;
}

// Replaces the whole section. FirstEntryAt takes the header offset of the first entry in file
// order, before the sort. Entries with count 0 skip LoadTagData, and stable_sort keeps duplicate
// IDs in their file order, which FindTag depends on.
void TExifSection::LoadFromDirectory(const TFoundTiffDirectory& directory, TTiffParser& parser) {
  TagList.clear();
  Faults = directory.LoadFaults;
  if (directory.Entries.empty()) {
    FirstEntryAt = 0;
  } else {
    FirstEntryAt = directory.Entries.front().HeaderOffset;
    TagList.reserve(directory.Entries.size());
    for (const TTiffTagInfo& entry : directory.Entries) {
      auto tag = std::make_unique<TExifTag>(*this, entry);
      if (entry.ElementCount > 0) parser.LoadTagData(entry, tag->Bytes);
      TagList.push_back(std::move(tag));
    }
    std::stable_sort(TagList.begin(), TagList.end(), [](const auto& a, const auto& b) { return a->ID() < b->ID(); });
  }
  IsModified = false;
}

void TExifSection::Clear() {
  TagList.clear();
  Faults.Clear();
  FirstEntryAt = 0;
  IsModified = false;
}

// Slot i holds kind i + 1, so kind values start at 1; SectionOf and the fuzz loop over kinds 1 to
// 6 rely on this.
TExifData::TExifData() {
  for (size_t i = 0; i < Sections.size(); ++i)
    Sections[i] = std::make_unique<TExifSection>(*this, static_cast<TExifSectionKind>(i + 1));
}

// True only when every section holds no tags.
bool TExifData::Empty() const {
  return std::all_of(Sections.begin(), Sections.end(), [](const auto& section) { return section->Empty(); });
}

void TExifData::ClearData(bool all) {
  for (auto& section : Sections) section->Clear();
  // `all` would also drop metadata kept beside the sections; the container keeps none yet.
  (void)all;
}

// Wraps the picture in a stream that starts at offset 0.
bool TExifData::LoadFromJpeg(std::span<const uint8_t> picture) {
  TByteStream stream(picture);
  return LoadFromJpeg(stream);
}

// The container is cleared first, so a rejected picture leaves it empty. Fewer than two bytes or a
// missing start marker return false without throwing. The stream is moved back to start, so the
// header parser reads the start marker itself. The parser's exceptions are not caught here, and
// true is returned even when no EXIF block turns up.
bool TExifData::LoadFromJpeg(TByteStream& stream) {
  ClearData(true);
  const uint64_t start = stream.Position();
  if (stream.Remaining() < 2) return false;
  const uint8_t first = stream.ReadByte();
  const uint8_t second = stream.ReadByte();
  stream.Seek(start);
  if (first != 0xFF || second != JpegMarker::SOI) return false;

  // Only APP1 segments are wanted, since EXIF lives there.
  std::bitset<256> wanted;
  wanted.set(JpegMarker::APP1);
  TJPEGHeaderParser parser(stream, wanted);
  bool exifLoaded = false;
  // Only the first EXIF block counts, but the walk still goes to the end of the header, so
  // a damaged later segment raises even after the EXIF block was loaded.
  while (parser.MoveNext()) {
    if (!exifLoaded && IsExifBlock(*parser.Current())) {
      exifLoaded = true;
      LoadFromTiffBlock(parser.Current()->Payload);
    }
  }
  return true;
}

// With the prefix absent, the TIFF header is read from offset 0. Directory index 0 fills the main
// image. The first later directory fills the thumbnail and then ends the chain walk, so any
// further chained directories are never read.
void TExifData::LoadFromTiffBlock(std::span<const uint8_t> block) {
  TByteStream stream(block);
  if (block.size() >= ExifPrefix.size() && std::equal(ExifPrefix.begin(), ExifPrefix.end(), block.begin()))
    stream.Seek(ExifPrefix.size());
  TTiffParser parser(stream);
  while (parser.MoveNext()) {
    const TFoundTiffDirectory& directory = parser.Current();
    if (directory.Index == 0) {
      SectionOf(TExifSectionKind::MainImage).LoadFromDirectory(directory, parser);
    } else {
      SectionOf(TExifSectionKind::ThumbnailIFD).LoadFromDirectory(directory, parser);
      break;
    }
  }
  // The interoperability directory hangs off the Exif directory, so that one comes first.
  LoadSubDirectory(parser, TExifSectionKind::MainImage, ExifTagId::ExifPointer, TExifSectionKind::ExifSubIFD);
  // GPS, like Exif, is reached from a pointer tag in the main image.
  LoadSubDirectory(parser, TExifSectionKind::MainImage, ExifTagId::GpsPointer, TExifSectionKind::GpsSubIFD);
  LoadSubDirectory(parser, TExifSectionKind::ExifSubIFD, ExifTagId::InteropPointer, TExifSectionKind::InteropSubIFD);
}

// A missing pointer tag, or one the parser cannot follow, leaves the target section as ClearData
// left it: empty.
void TExifData::LoadSubDirectory(TTiffParser& parser, TExifSectionKind from, uint16_t pointerId, TExifSectionKind into) {
  const TExifTag* pointer = SectionOf(from).FindTag(pointerId);
  if (pointer == nullptr) return;
  if (auto directory = parser.LoadSubDirectory(*pointer)) SectionOf(into).LoadFromDirectory(*directory, parser);
}

}  // namespace fennolux
