// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MimeTypeName.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "common/FileHandle.h"
#include "common/Utf8Text.h"

namespace fennolux {
namespace {

// The database's files are small (globs2 and magic some tens of KiB); anything far larger
// is not one of them and is left unread.
constexpr std::streamsize MaxDatabaseFile = 8 << 20;
// Magic rules look at most some tens of KiB into a file (ISO images at 32 KiB).
constexpr size_t SniffSize = 65536;

// Reads at most MaxDatabaseFile bytes (8 MiB); the cast turns the streamsize limit into the size_t
// the reader takes.
std::string ReadSmallFile(const std::filesystem::path& path) {
  return ReadRegularFileText(path, static_cast<size_t>(MaxDatabaseFile));
}

// The opening bytes of the file, as unsigned bytes for the magic rules and the text test; empty
// when nothing could be read.
std::vector<uint8_t> ReadFileStart(const std::filesystem::path& path) {
  const std::string start = ReadRegularFileText(path, SniffSize);
  return std::vector<uint8_t>(start.begin(), start.end());
}

// globs2 holds one pattern a line: "weight:type:pattern[:flags]".

std::optional<std::string> TypeByName(const std::string& fileName, const std::vector<std::filesystem::path>& folders) {
  // bestWeight starts at -1, so the first match with a weight of 0 or more takes the lead; a line
  // whose weight parses as negative never wins.
  std::optional<std::string> best;
  long bestWeight = -1;
  size_t bestLength = 0;
  bool bestCaseSensitive = false;
  for (const auto& folder : folders) {
    const std::string text = ReadSmallFile(folder / "globs2");
    size_t lineStart = 0;
    // Splits the text by hand; a last line without '\n' still counts, and lineStart then passes
    // the end and stops the loop.
    while (lineStart < text.size()) {
      size_t lineEnd = text.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = text.size();
      const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
      lineStart = lineEnd + 1;
      if (line.empty() || line.front() == '#') continue;
      const size_t first = line.find(':');
      // When the first ':' is missing, `second` stays npos and the line is skipped like one with
      // only one colon.
      const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
      if (second == std::string_view::npos) continue;
      const std::string weightText(line.substr(0, first));
      // strtol gives 0 for a weight that is no number, so such a line ranks lowest but can still
      // match.
      const long weight = std::strtol(weightText.c_str(), nullptr, 10);
      const std::string type(line.substr(first + 1, second - first - 1));
      std::string pattern(line.substr(second + 1));
      bool caseSensitive = false;
      // Only a trailing ":cs" flag is taken off; the size check leaves at least one pattern
      // character behind it.
      if (pattern.size() > 3 && pattern.ends_with(":cs")) {
        pattern.resize(pattern.size() - 3);
        caseSensitive = true;
      }
      if (pattern.empty() || pattern == "__NOGLOBS__") continue;
      // Without ":cs" the match ignores letter case, so "PHOTO.JPG" matches "*.jpg".
      if (::fnmatch(pattern.c_str(), fileName.c_str(), caseSensitive ? 0 : FNM_CASEFOLD) != 0) continue;
      // The heaviest pattern wins, then the longest (".tar.gz" before ".gz"), then one that
      // matched the letter case exactly (".C" is C++, ".c" is C); earlier folders win ties,
      // as the user's own database overrides the system's.
      const bool better = weight != bestWeight ? weight > bestWeight
                          : pattern.size() != bestLength ? pattern.size() > bestLength
                                                         : caseSensitive && !bestCaseSensitive;
      // Strict comparisons make a later line with an equal weight, length and case flag lose, so
      // the first folder and the first line win ties. Example: "50:…:*.tar.gz" (length 8) beats
      // "50:…:*.gz" (length 4).
      if (better) {
        best = type;
        bestWeight = weight;
        bestLength = pattern.size();
        bestCaseSensitive = caseSensitive;
      }
    }
  }
  return best;
}

// magic holds "[priority:type]" sections of rules, one a line:
// "[indent]>offset=<16-bit length><value>[&mask][~word size][+range]".

struct TMagicRule {
  unsigned Indent = 0;
  uint64_t Offset = 0;
  std::string Value;
  std::string Mask;
  uint64_t Range = 1;
};

// Tries each start from Offset to Offset+Range-1; Offset 4, Range 3 and a 2-byte value test starts
// 4, 5 and 6, the last needing at least 8 bytes of data. The mask has the value's length, as the
// parser reads both with one length; no mask compares every bit.
bool RuleMatches(const TMagicRule& rule, std::span<const uint8_t> data) {
  for (uint64_t step = 0; step < rule.Range; ++step) {
    // Checks Offset against the data size before adding `step`, so Offset+step cannot run past the
    // data or overflow.
    if (rule.Offset > data.size() || step > data.size() - rule.Offset) return false;
    const uint64_t at = rule.Offset + step;
    if (rule.Value.size() > data.size() - at) return false;
    bool same = true;
    for (size_t i = 0; i < rule.Value.size() && same; ++i) {
      const auto mask = rule.Mask.empty() ? uint8_t{0xFF} : static_cast<uint8_t>(rule.Mask[i]);
      same = (data[at + i] & mask) == (static_cast<uint8_t>(rule.Value[i]) & mask);
    }
    if (same) return true;
  }
  return false;
}

// True when a rule at `level` from `next` on matches together with one of its sub-rules;
// moves `next` past the rules of this level and below.
bool LevelMatches(const std::vector<TMagicRule>& rules, size_t& next, unsigned level, std::span<const uint8_t> data) {
  bool any = false;
  // The level ends at the first rule indented less than `level`, which the caller's loop then
  // handles.
  while (next < rules.size() && rules[next].Indent >= level) {
    if (rules[next].Indent > level) {  // a sub-rule without its parent: skipped
      ++next;
      continue;
    }
    const bool self = RuleMatches(rules[next], data);
    ++next;
    // A rule with no sub-rules counts as matched by them; the recursive call consumes the whole
    // sub-tree. With indents 0,1,1,0 the first rule needs one of its two sub-rules, and the last
    // rule is a second, separate alternative.
    const bool children =
        next < rules.size() && rules[next].Indent > level ? LevelMatches(rules, next, level + 1, data) : true;
    any = any || (self && children);
  }
  return any;
}

// Clamps at 2^40 so long digit runs cannot overflow; with no digits it returns 0 and leaves `at`
// where it was, which makes a missing indent 0.
uint64_t ReadNumber(std::string_view text, size_t& at) {
  uint64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[at] - '0'), uint64_t{1} << 40);
    ++at;
  }
  return value;
}

// The type of the first section (they are sorted by priority) whose rules match `data`.
std::optional<std::string> TypeByContent(std::span<const uint8_t> data, std::string_view magic) {
  // The length is given explicitly because the header holds a NUL byte that would otherwise end
  // the literal.
  constexpr std::string_view Header{"MIME-Magic\0\n", 12};
  if (!magic.starts_with(Header)) return std::nullopt;
  size_t at = Header.size();
  while (at < magic.size()) {
    // Any malformed spot gives up on the whole file, so TypeByContent then moves on to the next
    // folder's magic.
    if (magic[at] != '[') return std::nullopt;
    const size_t close = magic.find("]\n", at);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view head = magic.substr(at + 1, close - at - 1);
    const size_t colon = head.find(':');
    // "[50:text/x-foo]" yields "text/x-foo"; a head without ':' is taken whole as the type.
    const std::string type(colon == std::string_view::npos ? head : head.substr(colon + 1));
    at = close + 2;
    std::vector<TMagicRule> rules;
    while (at < magic.size() && magic[at] != '[') {
      TMagicRule rule;
      rule.Indent = static_cast<unsigned>(std::min<uint64_t>(ReadNumber(magic, at), 1000));
      if (at >= magic.size() || magic[at] != '>') return std::nullopt;
      ++at;
      rule.Offset = ReadNumber(magic, at);
      if (magic.size() - at < 3 || magic[at] != '=') return std::nullopt;
      // The value's length is two bytes, high byte first.
      const size_t length = static_cast<uint8_t>(magic[at + 1]) << 8 | static_cast<uint8_t>(magic[at + 2]);
      at += 3;
      if (length > magic.size() - at) return std::nullopt;
      rule.Value = magic.substr(at, length);
      at += length;
      if (at < magic.size() && magic[at] == '&') {
        // The mask must be exactly as long as the value.
        if (length > magic.size() - at - 1) return std::nullopt;
        rule.Mask = magic.substr(at + 1, length);
        at += 1 + length;
      }
      uint64_t wordSize = 1;
      // A missing range stays 1, and "+0" is raised to 1, so every rule tests at least one start.
      if (at < magic.size() && magic[at] == '~') wordSize = ReadNumber(magic, ++at);
      if (at < magic.size() && magic[at] == '+') rule.Range = std::max<uint64_t>(ReadNumber(magic, ++at), 1);
      // Rules state multi-byte words big-endian; this machine compares them as it stores them.
      if ((wordSize == 2 || wordSize == 4) && length % wordSize == 0) {
        for (size_t i = 0; i < length; i += wordSize) {
          std::reverse(rule.Value.begin() + static_cast<long>(i), rule.Value.begin() + static_cast<long>(i + wordSize));
          if (!rule.Mask.empty()) {
            std::reverse(rule.Mask.begin() + static_cast<long>(i), rule.Mask.begin() + static_cast<long>(i + wordSize));
          }
        }
      }
      // Anything this reader does not know ends at the line's end.
      const size_t lineEnd = magic.find('\n', at);
      // A rule without a closing '\n' ends the file.
      at = lineEnd == std::string_view::npos ? magic.size() : lineEnd + 1;
      rules.push_back(std::move(rule));
    }
    size_t next = 0;
    // Sections are tried in file order, so the first one whose rule tree matches gives the type.
    if (LevelMatches(rules, next, 0, data)) return type;
  }
  return std::nullopt;
}

// Looks at the first 128 bytes only: a control byte other than tab, LF, CR or form feed means
// binary; a length of 0 from Utf8CharLength is taken as no whole character.
bool LooksLikeText(std::span<const uint8_t> data) {
  // Empty files are told apart before; no bytes here means the file could not be read.
  if (data.empty()) return false;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), std::min<size_t>(data.size(), 128));
  size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') return false;
    const size_t length = Utf8CharLength(text.substr(at));
    // A character cut by the 128-byte window still counts as text.
    if (length == 0) return text.size() - at < 4 && data.size() > text.size();
    at += length;
  }
  return true;
}

// Only the five named entities are decoded; numeric and unknown ones stay as written, and a '&'
// with no later ';' copies the rest unchanged.
std::string DecodeXmlText(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '&') {
      out += text[at++];
      continue;
    }
    const size_t end = text.find(';', at);
    if (end == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    const std::string_view entity = text.substr(at + 1, end - at - 1);
    if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "amp") out += '&';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else out += text.substr(at, end - at + 1);
    at = end + 1;
  }
  return out;
}

// Uses the first non-empty of LC_ALL, LC_MESSAGES and LANG and drops the codeset and modifier:
// "de_AT.UTF-8@euro" gives {"de_AT", "de"}. Unset, "C" or "POSIX" gives none, so only the
// untranslated comment is used.
std::vector<std::string> WantedLanguages() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::vector<std::string> languages{locale};
  const size_t underscore = locale.find('_');
  if (underscore != std::string::npos) languages.push_back(locale.substr(0, underscore));
  return languages;
}

// Keeps the first untranslated comment and, for each wanted language, its first translation; the
// earliest wanted language that has one wins, whatever its place in the XML.
std::optional<std::string> CommentIn(const std::string& xml, const std::vector<std::string>& languages) {
  std::optional<std::string> english;
  std::vector<std::optional<std::string>> translated(languages.size());
  size_t at = 0;
  while ((at = xml.find("<comment", at)) != std::string::npos) {
    // With no '>' the close search is skipped and the loop ends.
    const size_t tagEnd = xml.find('>', at);
    const size_t close = tagEnd == std::string::npos ? tagEnd : xml.find("</comment>", tagEnd);
    if (close == std::string::npos) break;
    const std::string_view tag(xml.data() + at, tagEnd - at);
    const std::string text = DecodeXmlText(std::string_view(xml).substr(tagEnd + 1, close - tagEnd - 1));
    // Resumes the search at "</comment>", past this element's text.
    at = close;
    const size_t lang = tag.find("xml:lang=\"");
    if (lang == std::string_view::npos) {
      if (!english) english = text;
      continue;
    }
    const size_t valueStart = lang + 10;
    // With no closing quote, the value runs to the end of the tag.
    const std::string_view value = tag.substr(valueStart, tag.find('"', valueStart) - valueStart);
    for (size_t i = 0; i < languages.size(); ++i) {
      if (value == languages[i] && !translated[i]) translated[i] = text;
    }
  }
  for (const auto& text : translated) {
    if (text) return text;
  }
  return english;
}

}  // namespace

// The user's folder (XDG_DATA_HOME, else ~/.local/share) comes first, then each XDG_DATA_DIRS
// entry; relative entries are dropped. That order is why earlier folders win ties and lookups.
std::vector<std::filesystem::path> DefaultMimeFolders() {
  std::vector<std::filesystem::path> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome != nullptr && *dataHome == '/') {
    folders.emplace_back(std::filesystem::path(dataHome) / "mime");
  } else if (home != nullptr && *home == '/') {
    folders.emplace_back(std::filesystem::path(home) / ".local/share/mime");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    const std::string_view dir = dirs.substr(0, dirs.find(':'));
    // std::min lets the last entry, which has no ':' after it, empty the list instead of
    // overrunning it.
    dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
    if (!dir.empty() && dir.front() == '/') folders.emplace_back(std::filesystem::path(dir) / "mime");
  }
  return folders;
}

// stat follows links, so a link to a folder reports "inode/directory". When stat fails the name
// and content tests still run.
std::string MimeTypeOf(const std::filesystem::path& path, const std::vector<std::filesystem::path>& mimeFolders) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return "inode/directory";
    if (S_ISBLK(info.st_mode)) return "inode/blockdevice";
    if (S_ISCHR(info.st_mode)) return "inode/chardevice";
    if (S_ISFIFO(info.st_mode)) return "inode/fifo";
    if (S_ISSOCK(info.st_mode)) return "inode/socket";
    if (S_ISREG(info.st_mode) && info.st_size == 0) return "application/x-zerosize";
  }
  if (auto byName = TypeByName(path.filename().string(), mimeFolders)) return *byName;
  const std::vector<uint8_t> start = ReadFileStart(path);
  for (const auto& folder : mimeFolders) {
    // Each folder's magic file is read and parsed on its own; the first folder with a matching
    // section decides.
    if (auto byContent = TypeByContent(start, ReadSmallFile(folder / "magic"))) return *byContent;
  }
  return LooksLikeText(start) ? "text/plain" : "application/octet-stream";
}

// Only a type with exactly one '/', not at the start, no "..", and a subtype not starting with '.'
// is looked up, as "text/plain" becomes folder/"text/plain.xml".
std::string MimeTypeComment(const std::string& mimeType, const std::vector<std::filesystem::path>& mimeFolders) {
  // The type names a file below the database folder: nothing that could climb out of it.
  const size_t slash = mimeType.find('/');
  const bool plain = slash != std::string::npos && slash != 0 && mimeType.find('/', slash + 1) == std::string::npos &&
                     mimeType.find("..") == std::string::npos && mimeType[slash + 1] != '.';
  if (plain) {
    const std::vector<std::string> languages = WantedLanguages();
    for (const auto& folder : mimeFolders) {
      if (auto comment = CommentIn(ReadSmallFile(folder / (mimeType + ".xml")), languages)) return *comment;
    }
  }
  static const std::pair<std::string_view, std::string_view> BuiltIn[] = {
      {"inode/directory", "folder"},         {"inode/blockdevice", "block device"},
      {"inode/chardevice", "character device"}, {"inode/fifo", "pipe"},
      {"inode/socket", "socket"},            {"application/x-zerosize", "empty document"},
      {"text/plain", "plain text document"}, {"application/octet-stream", "unknown"},
  };
  // Types missing from the database fall back to these names; any other type gives an empty
  // string.
  for (const auto& [type, name] : BuiltIn) {
    if (type == mimeType) return std::string(name);
  }
  return {};
}

// Gives the described name of the file's type, cut to 80 characters.
std::string FileTypeName(const std::filesystem::path& path, const std::vector<std::filesystem::path>& mimeFolders) {
  std::string name = MimeTypeComment(MimeTypeOf(path, mimeFolders), mimeFolders);
  // At most 80 characters, cut between characters, never inside one.
  size_t at = 0;
  for (int characters = 0; at < name.size() && characters < 80; ++characters) {
    const size_t length = Utf8CharLength(std::string_view(name).substr(at));
    // A byte that starts no valid character counts as one character, so the loop always advances.
    at += length == 0 ? 1 : length;
  }
  name.resize(at);
  return name;
}

}  // namespace fennolux
