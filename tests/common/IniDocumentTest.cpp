// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/FileHandle.h"
#include "common/IniDocument.h"

namespace fennolux {
namespace {

// Raw bytes of narrow text, in the form LoadFromBytes takes; the u8 overload serves UTF-8
// literals.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Bytes(std::u8string_view text) { return {text.begin(), text.end()}; }

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Builds a document straight from text that carries no byte order mark.
TIniDocument Load(std::string_view text) {
  TIniDocument document;
  document.LoadFromBytes(Bytes(text));
  return document;
}

// Writes the mark for the chosen byte order, then each UTF-16 unit on its own, so a lone surrogate
// in text reaches the bytes unchanged.
std::vector<uint8_t> Utf16(std::u16string_view text, bool bigEndian) {
  std::vector<uint8_t> bytes = bigEndian ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE};
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(bigEndian ? unit >> 8 : unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(bigEndian ? unit & 0xFF : unit >> 8));
  }
  return bytes;
}

// Sections and keys match in any letter case, also beyond ASCII. The first of two equal keys wins,
// even across a repeated section, and a value runs from the first equals sign. Trimming removes
// characters below 0x20, NUL included, at both ends but keeps 0x7F and the no-break space. CR, LF
// and CR LF each end a line. A line with no closing bracket starts no section.
TEST(IniDocument, ReadsByTheRulesOfTheFile) {
  struct TCase {
    const char* What;
    std::string_view Text;
    std::u16string_view Section;
    std::u16string_view Name;
    std::optional<std::u16string_view> Value;  // nothing: the default comes back
  };
  using namespace std::string_view_literals;
  const TCase cases[] = {
      {"blanks around the equals sign", "[main]\nchkCam = 1\n", u"main", u"chkCam", u"1"},
      {"key in another letter case", "[main]\nCHKCAM=1\n", u"main", u"chkCam", u"1"},
      {"section in another letter case", "[MAIN]\nchkCam=1\n", u"main", u"chkCam", u"1"},
      {"first of two equal names counts", "[main]\na=1\nA=2\n", u"main", u"a", u"1"},
      {"split at the first equals sign", "[main]\na = b = c\n", u"main", u"a", u"b = c"},
      {"empty value is a value", "[main]\na=\n", u"main", u"a", u""},
      {"lines before the first section dropped", "a=1\n[main]\nb=2\n", u"main", u"a", std::nullopt},
      {"comment skipped", "[main]\n;a=1\na=2\n", u"main", u"a", u"2"},
      {"comment after blanks skipped", "[main]\n \t;a=1\na=2\n", u"main", u"a", u"2"},
      {"a semicolon inside a value stays", "[main]\na=1;2\n", u"main", u"a", u"1;2"},
      {"control characters and NUL trimmed", "[main]\n\t\x01 a \x1f= \x00 b\x7f \x00\n"sv, u"main", u"a", u"b\x7f"},
      {"no-break space not trimmed", "[main]\na=\xC2\xA0x\n", u"main", u"a", u"\u00A0x"},
      {"section name trimmed", "[ \tmain  ]\na=1\n", u"main", u"a", u"1"},
      {"CR alone ends a line", "[main]\ra=1\rb=2", u"main", u"b", u"2"},
      {"CR LF ends a line", "[main]\r\na=1\r\n", u"main", u"a", u"1"},
      {"a section seen twice continues", "[main]\na=1\n[x]\n[Main]\nb=2\n", u"main", u"b", u"2"},
      {"first counts across a repeated section", "[main]\na=1\n[MAIN]\na=2\n", u"main", u"a", u"1"},
      {"line without equals names no key", "[main]\nloose\n", u"main", u"loose", std::nullopt},
      {"unclosed bracket is no section", "[main]\n[other\na=1\n", u"main", u"a", u"1"},
      {"empty section name", "[]\na=1\n", u"", u"a", u"1"},
      {"missing section", "[main]\na=1\n", u"other", u"a", std::nullopt},
      {"letter case beyond ASCII", "[\xC3\x9C" "ber]\n\xD0\x9F\xD1\x80\xD0\xB8=1\n", u"\u00FCBER", u"\u043F\u0420\u0418",
       u"1"},
      {"empty document", "", u"main", u"a", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TIniDocument document = Load(c.Text);
    // The "<default>" fallback tells a missing key apart from one whose value is empty.
    EXPECT_EQ(document.ReadString(c.Section, c.Name, u"<default>"), c.Value.value_or(u"<default>"));
  }
}

// An integer is an optional sign, then either decimal digits or 0x with hex digits. Hex is read as
// 32 bits and reinterpreted, so 0xFFFFFFFF gives -1 and -0x10 gives -16. Decimal past the int32
// range, 33-bit hex, a fraction, a suffix and inner blanks are all refused.
TEST(IniDocument, ReadsBooleansAndIntegersByTheIntegerRule) {
  struct TCase {
    std::string_view Value;
    std::optional<int32_t> Number;  // nothing: not an integer
  };
  const TCase cases[] = {
      {"1", 1},       {"0", 0},           {"2", 2},          {"-1", -1},           {"+0", 0},
      {"00", 0},      {"0x0", 0},         {"0x10", 16},      {"0X1f", 31},         {"-0x10", -16},
      {"0xFFFFFFFF", -1},                 {"2147483647", INT32_MAX},               {"-2147483648", INT32_MIN},
      {"yes", {}},    {"true", {}},       {"", {}},          {"0x", {}},           {"-", {}},
      {"1.0", {}},    {"1a", {}},         {"0x1g", {}},      {"$10", {}},          {"2147483648", {}},
      {"0x100000000", {}},                {"99999999999999999999999", {}},        {"1 2", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    // Each value gets a fresh document holding that one key.
    const TIniDocument document = Load("[main]\nkey=" + std::string(c.Value) + "\n");
    EXPECT_EQ(document.ReadInteger(u"main", u"key", 12345), c.Number.value_or(12345));
    // A box is checked by any integer but 0; anything else falls back to the default.
    EXPECT_EQ(document.ReadBool(u"main", u"key", false), c.Number.value_or(0) != 0);
    EXPECT_EQ(document.ReadBool(u"main", u"key", true), c.Number.value_or(1) != 0);
  }
  // A missing key falls back to the default as well.
  EXPECT_FALSE(Load("[main]\n").ReadBool(u"main", u"key", false));
  EXPECT_TRUE(Load("[main]\n").ReadBool(u"main", u"key", true));
}

// Saving writes each section followed by a blank line and keeps the CR LF endings the file used. A
// changed key stays on its line but is written as the program spells it, with no blanks around the
// equals sign. Comments and lines before the first section are dropped, loose lines are kept
// trimmed, and a repeated section is merged into the place it first stood.
TEST(IniDocument, RewritesInPlaceKeepingWhatItDoesNotKnow) {
  struct TCase {
    const char* What;
    std::string_view Before;
    // Captureless lambdas in the table convert to this function pointer.
    void (*Change)(TIniDocument&);
    std::string_view After;
  };
  const TCase cases[] = {
      {"a changed value keeps its place and takes the program's spelling",
       "[main]\r\nLanguage=ENGLISH\r\nchkcam = 1\r\nfoo=bar\r\n",
       [](TIniDocument& d) { d.WriteBool(u"main", u"chkCam", false); },
       "[main]\r\nLanguage=ENGLISH\r\nchkCam=0\r\nfoo=bar\r\n\r\n"},
      {"only the first of two equal names changes", "[main]\na=1\nA=2\n",
       [](TIniDocument& d) { d.WriteString(u"main", u"a", u"3"); }, "[main]\na=3\nA=2\n\n"},
      {"a new key goes to the end of its section, not of the file", "[main]\na=1\n[other]\nb=2\n",
       [](TIniDocument& d) { d.WriteString(u"MAIN", u"c", u"3"); }, "[main]\na=1\nc=3\n\n[other]\nb=2\n\n"},
      {"a new section goes to the end of the file", "[other]\nb=2\n",
       [](TIniDocument& d) { d.WriteString(u"main", u"Language", u"GERMAN"); },
       "[other]\nb=2\n\n[main]\nLanguage=GERMAN\n\n"},
      {"blanks go, comments and lines before the first section are not kept, loose lines are",
       "top=1\n; note\n[ main ]\n  a =  1  \n\n  loose line  \n[x]\ny = z = w\n", [](TIniDocument&) {},
       "[main]\na=1\nloose line\n\n[x]\ny=z = w\n\n"},
      {"a repeated section is written once, where first seen", "[a]\n1=1\n[b]\n2=2\n[A]\n3=3\n", [](TIniDocument&) {},
       "[a]\n1=1\n3=3\n\n[b]\n2=2\n\n"},
      {"a new document", "", [](TIniDocument& d) { d.WriteBool(u"main", u"chkApp", true); }, "[main]\nchkApp=1\n\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TIniDocument document = Load(c.Before);
    c.Change(document);
    // Output is built from the parsed lines, so After differs from Before even when Change does
    // nothing.
    EXPECT_EQ(Text(document.SaveToBytes()), c.After);
  }
}

// ReadSection keeps file order and duplicate names, skips lines with no equals sign and finds the
// section in any letter case. SectionNames lists each section once, in order of first appearance.
TEST(IniDocument, ListsASectionInOrderWithDuplicatesAndWithoutLooseLines) {
  const TIniDocument document = Load("[strings]\nCancel=Abbrechen\nloose\nOK = Gut\ncancel=zweites\n[other]\nx=1\n");
  const std::vector<TIniEntry> expected = {{u"Cancel", u"Abbrechen"}, {u"OK", u"Gut"}, {u"cancel", u"zweites"}};
  EXPECT_EQ(document.ReadSection(u"STRINGS"), expected);
  EXPECT_TRUE(document.ReadSection(u"missing").empty());
  EXPECT_EQ(document.SectionNames(), (std::vector<std::u16string>{u"strings", u"other"}));
}

// Mark FF FE gives UTF-16LE, FE FF gives UTF-16BE, EF BB BF gives UTF-8 and no mark gives Locale;
// saving writes the same mark and form back. The text holds U+1F600, which takes a surrogate pair
// in UTF-16 and four bytes in UTF-8.
TEST(IniDocument, KeepsTheEncodingToldByTheByteOrderMark) {
  // Already in written form, so each must come back byte for byte, with the new value added.
  const std::u16string text = u"[main]\r\nName=\u65E5\u672C\u8A9E \U0001F600\r\n\r\n";
  const std::u16string changed = u"[main]\r\nName=\u65E5\u672C\u8A9E \U0001F600\r\nchkCam=1\r\n\r\n";
  struct TCase {
    const char* What;
    std::vector<uint8_t> Before;
    std::vector<uint8_t> After;
    TIniEncoding Encoding;
  };
  const std::u8string utf8Before = u8"[main]\r\nName=\u65E5\u672C\u8A9E \U0001F600\r\n\r\n";
  const std::u8string utf8After = u8"[main]\r\nName=\u65E5\u672C\u8A9E \U0001F600\r\nchkCam=1\r\n\r\n";
  std::vector<uint8_t> bomBefore = {0xEF, 0xBB, 0xBF};
  std::vector<uint8_t> bomAfter = bomBefore;
  // The UTF-8 case puts the EF BB BF mark before the same text; the no-mark case uses the bare
  // text.
  bomBefore.insert(bomBefore.end(), utf8Before.begin(), utf8Before.end());
  bomAfter.insert(bomAfter.end(), utf8After.begin(), utf8After.end());
  const TCase cases[] = {
      {"UTF-16LE", Utf16(text, false), Utf16(changed, false), TIniEncoding::Utf16LE},
      {"UTF-16BE", Utf16(text, true), Utf16(changed, true), TIniEncoding::Utf16BE},
      {"UTF-8 with a mark", bomBefore, bomAfter, TIniEncoding::Utf8},
      {"no mark", Bytes(utf8Before), Bytes(utf8After), TIniEncoding::Locale},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TIniDocument document;
    document.LoadFromBytes(c.Before);
    EXPECT_EQ(document.Encoding(), c.Encoding);
    // The lowercase name still finds the key written as Name.
    EXPECT_EQ(document.ReadString(u"main", u"name"), u"\u65E5\u672C\u8A9E \U0001F600");
    EXPECT_EQ(document.SaveToBytes(), c.Before);
    // The new key goes after Name, before the blank line that closes the section.
    document.WriteBool(u"main", u"chkCam", true);
    EXPECT_EQ(document.SaveToBytes(), c.After);
  }
}

TEST(IniDocument, BytesThatAreNotTextSurviveARewrite) {
  // Latin-1 in a file without a mark, and an unpaired surrogate in UTF-16: entries the
  // program does not know must come back as they were.
  const std::vector<uint8_t> latin1 = Bytes("[main]\nName=Espa\xF1ol \xC3(\xED\xA0\x80\n\n");
  TIniDocument document;
  document.LoadFromBytes(latin1);
  document.WriteString(u"main", u"Language", u"SPANISH");
  EXPECT_EQ(Text(document.SaveToBytes()), "[main]\nName=Espa\xF1ol \xC3(\xED\xA0\x80\nLanguage=SPANISH\n\n");

  const std::vector<uint8_t> lone = Utf16(u"[main]\na=\xD800x\xDC80\n\n", false);
  // Loading again replaces what the document held, so the Language key written before does not
  // come back.
  document.LoadFromBytes(lone);
  // 0xD800 and 0xDC80 are a high and a low surrogate with x between them, so neither is paired;
  // reading returns them as they stand.
  EXPECT_EQ(document.ReadString(u"main", u"a"), u"\xD800x\xDC80");
  EXPECT_EQ(document.SaveToBytes(), lone);
}

TEST(IniDocument, LoadsFromAFileAndSavesOverIt) {
  // The folder is cleared first so that anything left from an earlier run cannot change the
  // result.
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "ini-document-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "a.ini";

  TIniDocument document = Load("[main]\na=1\n");
  // A missing file makes LoadFromFile return false and empties the document, dropping the a=1
  // loaded before.
  EXPECT_FALSE(document.LoadFromFile(path));
  EXPECT_TRUE(document.SectionNames().empty());

  document.WriteString(u"main", u"a", u"2");
  // SaveToFile creates the file when it is absent.
  document.SaveToFile(path);
  TIniDocument again;
  EXPECT_TRUE(again.LoadFromFile(path));
  EXPECT_EQ(again.ReadString(u"main", u"a"), u"2");
  // Nothing else is left in the folder: the temporary file became the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

  // A folder in place of the file throws system_error and also leaves the document empty.
  EXPECT_THROW(again.LoadFromFile(folder), std::system_error);
  EXPECT_TRUE(again.SectionNames().empty());
  std::filesystem::remove_all(folder);
}

// Every file the program reads by name goes through OpenRegularFile: a FIFO waits for a
// writer in open(), a character device never ends. Both are refused at once.
#ifndef _WIN32  // Windows has no FIFOs by name
TEST(IniDocument, RefusesAFifoOrADeviceInPlaceOfTheFileWithoutWaiting) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "ini-document-fifo";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path fifo = folder / "settings.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reads run on their own thread, so an open that blocks shows up as the ten second timeout
  // instead of hanging the test.
  auto codes = std::async(std::launch::async, [&] {
    std::vector<int> got;
    // The FIFO comes first, then a character device. Each is expected to throw, and its error code
    // is recorded; 0 would mean it loaded.
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
      try {
        TIniDocument document;
        document.LoadFromFile(path);
        got.push_back(0);
      } catch (const std::system_error& e) {
        got.push_back(e.code().value());
      }
    }
    // ReadRegularFileText gives empty text for the FIFO instead of throwing.
    got.push_back(ReadRegularFileText(fifo, 100).empty() ? 0 : 1);
    return got;
  });
  if (codes.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opening the write end without blocking succeeds only when a reader waits, and then lets that
    // blocked open return so the future can finish.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    codes.wait();
    std::filesystem::remove_all(folder);
    FAIL() << "reading waited on a FIFO";
  }
  EXPECT_EQ(codes.get(), (std::vector<int>{EINVAL, EINVAL, 0}));
  std::ofstream(folder / "plain.ini") << "[main]\na=1\n";
  EXPECT_EQ(ReadRegularFileText(folder / "plain.ini", 100), "[main]\na=1\n");
  // The second argument caps how many bytes are read: 6 gives just "[main]".
  EXPECT_EQ(ReadRegularFileText(folder / "plain.ini", 6), "[main]");
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
}  // namespace fennolux
