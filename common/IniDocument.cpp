// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/IniDocument.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "common/CaseFold.h"
#include "common/FileHandle.h"
#include "common/Utf8Text.h"

namespace fennolux {
namespace {

// An INI file is a few kilobytes; anything far larger is not one, and reading it whole
// would only exhaust memory.
constexpr size_t MaxFileBytes = size_t{64} << 20;

// U+FFFD stands in where text has no faithful form: half a UTF-16 code unit at the end of the
// input, or a lone surrogate that is not an escaped byte when writing UTF-8.
constexpr char16_t Replacement = 0xFFFD;
// Bytes that are not UTF-8 are held as U+DC80..U+DCFF: a lone low surrogate is never
// the result of decoding well-formed UTF-8, so the mapping back is unambiguous.
constexpr char16_t EscapeBase = 0xDC00;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes UTF-8 and keeps each byte that Utf8CharLength gives length 0 as EscapeBase plus that
// byte, so EncodeUtf8Keeping can put the same byte back. Reserving one unit per byte is enough,
// since no sequence yields more units than it has bytes.
std::u16string DecodeUtf8Keeping(std::span<const uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t at = 0;
  while (at < all.size()) {
    const size_t length = Utf8CharLength(all.substr(at));
    if (length == 0) {
      // Only bytes from 0x80 up can be ill-formed, so the escape stays in DC80..DCFF.
      text.push_back(static_cast<char16_t>(EscapeBase + bytes[at]));
      ++at;
      continue;
    }
    // The lead byte keeps its low 7 - length bits, and each following byte adds its low six bits.
    // For example, E2 82 AC: 0xE2 & (0x7F >> 3) is 0x2, then (0x2 << 6) | 0x02 is 0x82, then (0x82
    // << 6) | 0x2C is 0x20AC.
    char32_t codePoint = length == 1 ? bytes[at] : bytes[at] & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) codePoint = (codePoint << 6) | (bytes[at + i] & 0x3F);
    AppendUtf16(text, codePoint);
    at += length;
  }
  return text;
}

void EncodeUtf8Keeping(std::u16string_view text, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // A high surrogate followed by a low one is written as one four-byte UTF-8 character, and
    // `++i` consumes the low half. For example, D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u));
    } else if (c >= EscapeBase + 0x80 && c <= EscapeBase + 0xFF) {
      // An escape made by DecodeUtf8Keeping goes out as the single raw byte it was read as.
      out.push_back(static_cast<uint8_t>(c - EscapeBase));
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      // Any other lone surrogate cannot be written as UTF-8 and becomes U+FFFD.
      AppendUtf8(out, Replacement);
    } else {
      AppendUtf8(out, c);
    }
  }
}

std::u16string DecodeUtf16(std::span<const uint8_t> bytes, bool bigEndian) {
  std::u16string text;
  text.reserve(bytes.size() / 2 + 1);
  // The test `bytes.size() - at >= 2` stops before a trailing odd byte without reading past the
  // end. Units are taken as they are: surrogate pairs and lone halves alike pass unchecked.
  for (size_t at = 0; bytes.size() - at >= 2; at += 2) {
    const unsigned first = bytes[at];
    const unsigned second = bytes[at + 1];
    text.push_back(static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
  }
  // Half a code unit at the end is no character; it is shown, not dropped in silence.
  if (bytes.size() % 2 != 0) text.push_back(Replacement);
  return text;
}

// Each unit becomes two bytes in the chosen order with no checking, so a document loaded as UTF-16
// is written back unit for unit.
void EncodeUtf16(std::u16string_view text, bool bigEndian, std::vector<uint8_t>& out) {
  for (const char16_t unit : text) {
    const auto high = static_cast<uint8_t>(unit >> 8);
    const auto low = static_cast<uint8_t>(unit & 0xFF);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
  }
}

char16_t FoldCase(char16_t unit) {
  // ASCII is folded here without the table lookup. Surrogate halves are left alone because they
  // are not characters on their own.
  if (unit < 0x80) return unit >= 'A' && unit <= 'Z' ? static_cast<char16_t>(unit + ('a' - 'A')) : unit;
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) return unit;
  return SimpleLowerCase(unit);
}

// The folded name is the key of SectionIndex, so "[Main]" and "[MAIN]" lead to one section.
std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = FoldCase(unit);
  return folded;
}

std::optional<int32_t> ParseInteger(std::u16string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
    negative = text[at] == u'-';
    ++at;
  }
  uint64_t magnitude = 0;
  // The `text.size() - at >= 2` test guards the two-unit look-ahead. An empty text, a bare sign or
  // a bare "0x" leaves `at` at the end and is refused on the next line.
  const bool hex = text.size() - at >= 2 && text[at] == u'0' && (text[at + 1] == u'x' || text[at + 1] == u'X');
  if (hex) at += 2;
  if (at == text.size()) return std::nullopt;
  // Hex covers the full 32 bits (0xFFFFFFFF is -1); decimal stays within the signed range.
  const uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1);
  for (; at < text.size(); ++at) {
    const char16_t c = text[at];
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (hex && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (hex && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // The limit is checked after every digit, so the magnitude never exceeds limit * 16 + 15, far
    // inside 64 bits.
    if (magnitude > limit) return std::nullopt;
  }
  const auto bits = static_cast<uint32_t>(magnitude);
  // Negation is done on the unsigned 32-bit value, then converted, so "-0x1" wraps to 0xFFFFFFFF
  // and reads as -1.
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

}  // namespace

// Every code unit up to U+0020 counts as blank, so tabs, NUL and the other control characters are
// trimmed too.
std::u16string_view TrimIniText(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

bool IniNamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The exact comparison comes first, so equal units skip the fold.
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

void TIniDocument::Clear() {
  Sections.clear();
  SectionIndex.clear();
  // Resets to Locale and LF, so a document loaded without a byte-order mark and a new one save in
  // the same way.
  FileEncoding = TIniEncoding::Locale;
  CrLf = false;
}

void TIniDocument::LoadFromBytes(std::span<const uint8_t> bytes) {
  Clear();
  std::u16string text;
  // A byte-order mark decides the encoding and is stripped before decoding. Without one the bytes
  // are read as UTF-8 and the encoding stays Locale, which saves with no mark.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    FileEncoding = TIniEncoding::Utf8;
    text = DecodeUtf8Keeping(bytes.subspan(3));
  } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    FileEncoding = TIniEncoding::Utf16LE;
    text = DecodeUtf16(bytes.subspan(2), false);
  } else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    FileEncoding = TIniEncoding::Utf16BE;
    text = DecodeUtf16(bytes.subspan(2), true);
  } else {
    text = DecodeUtf8Keeping(bytes);
  }

  const size_t firstBreak = text.find_first_of(u"\r\n");
  // The line-break style comes from the first break alone: CR LF there makes every save use CR LF.
  // A first break of a lone CR or a lone LF saves as LF.
  CrLf = firstBreak != std::u16string::npos && text.compare(firstBreak, 2, u"\r\n") == 0;

  std::optional<size_t> current;
  size_t lineStart = 0;
  // The `<=` gives one more pass when the text ends in a break. That yields an empty line, which
  // is skipped, and lineStart then passes the size and ends the loop. For example, "a\n" is read
  // as "a" and then "".
  while (lineStart <= text.size()) {
    size_t lineEnd = text.find_first_of(u"\r\n", lineStart);
    if (lineEnd == std::u16string::npos) lineEnd = text.size();
    const std::u16string_view line = TrimIniText(std::u16string_view(text).substr(lineStart, lineEnd - lineStart));
    // CR LF is one break; CR or LF alone is one too.
    lineStart = lineEnd + (text.compare(lineEnd, 2, u"\r\n") == 0 ? 2 : 1);

    if (line.empty() || line.front() == u';') continue;
    if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
      // A header seen again returns the index it got the first time, so its entries continue the
      // earlier section.
      current = SectionForWriting(TrimIniText(line.substr(1, line.size() - 2)));
      continue;
    }
    // Lines before the first header have no section to go into and are dropped, so a save does not
    // keep them.
    if (!current) continue;
    TLine entry;
    const size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) {
      // A line without "=" keeps its whole trimmed text as Name with HasValue false: lookups skip
      // it, and a save writes it back as it stands.
      entry.Name = line;
    } else {
      entry.Name = TrimIniText(line.substr(0, equals));
      entry.Value = TrimIniText(line.substr(equals + 1));
      entry.HasValue = true;
    }
    // Lines starting with ";" were skipped above and never stored, so a save drops them.
    Sections[*current].Lines.push_back(std::move(entry));
  }
}

std::vector<uint8_t> TIniDocument::SaveToBytes() const {
  const std::u16string_view lineBreak = CrLf ? u"\r\n" : u"\n";
  std::u16string text;
  for (const TSection& section : Sections) {
    text.append(u"[").append(section.Name).append(u"]").append(lineBreak);
    for (const TLine& line : section.Lines) {
      text.append(line.Name);
      if (line.HasValue) text.append(u"=").append(line.Value);
      text.append(lineBreak);
    }
    // Every section, the last one included, ends with an empty line.
    text.append(lineBreak);
  }

  std::vector<uint8_t> bytes;
  // The reserve covers the UTF-16 size plus the longest mark. Each case starts from its mark, or
  // from nothing for Locale, and appends the encoded text.
  bytes.reserve(text.size() * 2 + 3);
  switch (FileEncoding) {
    case TIniEncoding::Locale:
      EncodeUtf8Keeping(text, bytes);
      break;
    case TIniEncoding::Utf8:
      bytes = {0xEF, 0xBB, 0xBF};
      EncodeUtf8Keeping(text, bytes);
      break;
    case TIniEncoding::Utf16LE:
      bytes = {0xFF, 0xFE};
      EncodeUtf16(text, false, bytes);
      break;
    case TIniEncoding::Utf16BE:
      bytes = {0xFE, 0xFF};
      EncodeUtf16(text, true, bytes);
      break;
  }
  return bytes;
}

bool TIniDocument::LoadFromFile(const std::filesystem::path& path) {
  Clear();
  // OpenRegularFile sets errno on failure. ENOENT and ENOTDIR count as no file, while EISDIR,
  // EINVAL and everything else throw.
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    // A missing file, or a missing folder on the way to it, is an empty document; a FIFO
    // or a device in its place is refused at once rather than waited on.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::system_error(errno, std::generic_category(), "open " + path.string());
  }
  // The handle owns the descriptor from here on, so it is closed even when ReadChunks or the size
  // check throws.
  const TFileHandle file(fd);
  std::vector<uint8_t> bytes;
  ReadChunks(fd, path, [&](std::span<const uint8_t> chunk) {
    // The test is written as a subtraction so it cannot overflow. bytes.size() never exceeds
    // MaxFileBytes, so the subtraction never wraps. A throw leaves the document empty, because
    // Clear ran first.
    if (chunk.size() > MaxFileBytes - bytes.size()) {
      throw std::system_error(EFBIG, std::generic_category(), "read " + path.string());
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  });
  LoadFromBytes(bytes);
  return true;
}

void TIniDocument::SaveToFile(const std::filesystem::path& path, const TReplaceFileCalls& calls) const {
  // The whole document is turned into bytes before ReplaceFileAtomically is called.
  ReplaceFileAtomically(path, SaveToBytes(), calls);
}

const TIniDocument::TSection* TIniDocument::FindSection(std::u16string_view name) const {
  const auto found = SectionIndex.find(FoldName(name));
  // The pointer points into Sections and is valid only until a later SectionForWriting adds a
  // section and the vector grows.
  return found == SectionIndex.end() ? nullptr : &Sections[found->second];
}

size_t TIniDocument::SectionForWriting(std::u16string_view name) {
  // Sections.size() is the index the new section gets on the next line. When the name is already
  // present nothing changes, and the first spelling of the name stays.
  const auto [found, added] = SectionIndex.try_emplace(FoldName(name), Sections.size());
  if (added) Sections.push_back(TSection{std::u16string(name), {}});
  return found->second;
}

std::optional<std::u16string_view> TIniDocument::FindValue(std::u16string_view section,
                                                           std::u16string_view name) const {
  const TSection* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  for (const TLine& line : found->Lines) {
    // Only the first entry with a value and a matching name is returned; later duplicates are
    // never read.
    if (line.HasValue && IniNamesEqual(line.Name, name)) return std::u16string_view(line.Value);
  }
  return std::nullopt;
}

std::u16string TIniDocument::ReadString(std::u16string_view section, std::u16string_view name,
                                        std::u16string_view defaultValue) const {
  // A value that is present but empty comes back empty; the default is only for a missing section
  // or entry.
  return std::u16string(FindValue(section, name).value_or(defaultValue));
}

void TIniDocument::WriteString(std::u16string_view section, std::u16string_view name, std::u16string_view value) {
  // The reference is taken only after SectionForWriting, which may add a section and move the
  // vector.
  TSection& target = Sections[SectionForWriting(section)];
  for (TLine& line : target.Lines) {
    if (line.HasValue && IniNamesEqual(line.Name, name)) {
      // The name takes the caller's spelling: writing "Width" over "WIDTH" saves as "Width".
      line.Name = name;
      line.Value = value;
      return;
    }
  }
  // A new entry is added after every other line of its section.
  target.Lines.push_back(TLine{std::u16string(name), std::u16string(value), true});
}

int32_t TIniDocument::ReadInteger(std::u16string_view section, std::u16string_view name, int32_t defaultValue) const {
  const auto value = FindValue(section, name);
  if (!value) return defaultValue;
  // A value that is present but not an integer, such as "12px" or an empty value, also gives the
  // default.
  return ParseInteger(*value).value_or(defaultValue);
}

bool TIniDocument::ReadBool(std::u16string_view section, std::u16string_view name, bool defaultValue) const {
  const auto value = FindValue(section, name);
  if (!value) return defaultValue;
  const auto number = ParseInteger(*value);
  // "2" and "-1" both read as true. Words such as "true" are not integers and give the default.
  return number ? *number != 0 : defaultValue;
}

void TIniDocument::WriteBool(std::u16string_view section, std::u16string_view name, bool value) {
  WriteString(section, name, value ? u"1" : u"0");
}

std::vector<TIniEntry> TIniDocument::ReadSection(std::u16string_view section) const {
  std::vector<TIniEntry> entries;
  const TSection* found = FindSection(section);
  if (found == nullptr) return entries;
  for (const TLine& line : found->Lines) {
    // Entries are copies of the stored name and value; lines without "=" are left out.
    if (line.HasValue) entries.push_back(TIniEntry{line.Name, line.Value});
  }
  return entries;
}

std::vector<std::u16string> TIniDocument::SectionNames() const {
  std::vector<std::u16string> names;
  names.reserve(Sections.size());
  // Each name is returned as it was first spelled, whether read from the file or first written.
  for (const TSection& section : Sections) names.push_back(section.Name);
  return names;
}

bool TIniDocument::SectionExists(std::u16string_view section) const { return FindSection(section) != nullptr; }

}  // namespace fennolux
