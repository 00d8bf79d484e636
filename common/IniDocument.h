// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/ReplaceFile.h"

namespace fennolux {

/// How a document's bytes are told apart; kept from the load to every save.
enum class TIniEncoding {
  /// No byte-order mark: the locale's character set, UTF-8 on every current Linux locale.
  /// Bytes that are not UTF-8 survive a rewrite as they were (see TIniDocument).
  Locale,
  Utf8,     ///< EF BB BF, then UTF-8
  Utf16LE,  ///< FF FE, then UTF-16 little-endian
  Utf16BE,  ///< FE FF, then UTF-16 big-endian
};

/// One name=value entry of a section, as read (name and value trimmed).
struct TIniEntry {
  std::u16string Name;
  std::u16string Value;
  bool operator==(const TIniEntry&) const = default;
};

/// An INI document in memory: the settings file, the language packs, the update list and
/// the caption dump all read and write through this one class.
///
/// Reading: lines end at CR LF, LF or CR; each line loses every character up to U+0020
/// at both ends; empty lines and lines starting with ";" are skipped; "[name]" opens a
/// section (name trimmed); lines before the first section are dropped; inside a section a
/// line splits at its first "=" into a trimmed name and value, and a line without "=" is
/// kept as it is but names no key. Section and entry names match without regard to letter
/// case; of two entries with one name the first counts; a section seen twice continues
/// where it was first seen.
///
/// Writing: each section in the order first seen, "[name]", its lines, one empty line.
/// Every entry, known to the program or not, survives a rewrite; a written value replaces
/// the first entry of its name in place, under the program's spelling of the name; a new
/// entry goes to the end of its section, a new section to the end of the document.
/// Comments and lines before the first section are not kept. The encoding told by the
/// byte-order mark is kept; a document without one is written back as UTF-8, where bytes
/// that were not UTF-8 come back unchanged (they are held as U+DC80..U+DCFF meanwhile,
/// the way Python's "surrogateescape" does). Lines end as the loaded text's first line
/// did; LF in a new document.
///
/// Reading never throws on bad bytes: any byte sequence loads. Not thread-safe; one
/// thread at a time.
class TIniDocument {
 public:
  /// An empty document that will be written as UTF-8 without a byte-order mark.
  TIniDocument() = default;

  /// Replaces the content with the document in `bytes`.
  void LoadFromBytes(std::span<const uint8_t> bytes);
  /// The whole document as it would be written to disk.
  std::vector<uint8_t> SaveToBytes() const;

  /// Replaces the content with the file at `path`. Returns false, leaving an empty
  /// document, when there is no such file. Throws std::system_error when the file exists
  /// but cannot be read (the document is then empty).
  bool LoadFromFile(const std::filesystem::path& path);
  /// Replaces the file at `path` with the document, atomically (ReplaceFileAtomically):
  /// on any failure the old file stays as it was. Throws std::system_error on failure.
  void SaveToFile(const std::filesystem::path& path, const TReplaceFileCalls& calls = {}) const;

  /// The value of the first entry `name` in `section`, or `defaultValue` when either is missing.
  std::u16string ReadString(std::u16string_view section, std::u16string_view name,
                            std::u16string_view defaultValue = {}) const;
  /// Sets `name` in `section` to `value`, adding entry and section where missing. A value
  /// or name holding a line break or a name holding "=" will not read back as written.
  void WriteString(std::u16string_view section, std::u16string_view name, std::u16string_view value);

  /// The value as a 32-bit integer: decimal digits or "0x" and hex digits, after an
  /// optional sign; hex up to 0xFFFFFFFF wraps into the negative range. `defaultValue`
  /// when missing, not an integer or out of range.
  int32_t ReadInteger(std::u16string_view section, std::u16string_view name, int32_t defaultValue) const;
  /// Any integer other than 0 is true (see ReadInteger); `defaultValue` when missing or not an integer.
  bool ReadBool(std::u16string_view section, std::u16string_view name, bool defaultValue) const;
  /// Writes "1" or "0".
  void WriteBool(std::u16string_view section, std::u16string_view name, bool value);

  /// The name=value entries of `section` in file order, duplicates included (the first of
  /// a name is the one that counts); lines without "=" are left out. Empty when missing.
  std::vector<TIniEntry> ReadSection(std::u16string_view section) const;
  /// The section names in the order first seen.
  std::vector<std::u16string> SectionNames() const;
  bool SectionExists(std::u16string_view section) const;

  TIniEncoding Encoding() const { return FileEncoding; }
  /// Changes the encoding of later saves (a new dump file, for example).
  void SetEncoding(TIniEncoding encoding) { FileEncoding = encoding; }

 private:
  struct TLine {
    std::u16string Name;   // the whole line when it has no "="
    std::u16string Value;
    bool HasValue = false;
  };
  struct TSection {
    std::u16string Name;
    std::vector<TLine> Lines;
  };

  const TSection* FindSection(std::u16string_view name) const;
  /// The index of the section, added at the end when missing.
  size_t SectionForWriting(std::u16string_view name);
  std::optional<std::u16string_view> FindValue(std::u16string_view section, std::u16string_view name) const;
  void Clear();

  std::vector<TSection> Sections;
  // Folded section name -> index in Sections, so a file of many sections loads in linear time.
  std::unordered_map<std::u16string, size_t> SectionIndex;
  TIniEncoding FileEncoding = TIniEncoding::Locale;
  bool CrLf = false;
};

/// The text with every code unit up to U+0020 removed at both ends.
std::u16string_view TrimIniText(std::u16string_view text);

/// Whether two names match without regard to letter case (Unicode simple case folding of
/// BMP characters; other code units must be equal).
bool IniNamesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace fennolux
