// SPDX-License-Identifier: GPL-3.0-or-later
// GetFileVersionInformation on files, the program's own resource, the reader component and
// the file-type names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>

#include "platform/MimeTypeName.h"
#include "platform/VersionInfoUnit.h"
#include "tests/support/PeBuilder.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Each test works under a temporary folder named after the process id. SetUp makes it, and
// TearDown removes it with all its content.
class VersionInfoFiles : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Work); }
  void TearDown() override { fs::remove_all(Work); }

  // Parent folders are created first, so names such as "mime/text/x-csrc.xml" can be written
  // directly.
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const fs::path path = Work / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path Write(const std::string& name, const std::string& text) const {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }

  fs::path Work = fs::temp_directory_path() / ("fennolux-version-" + std::to_string(::getpid()));
};

TEST_F(VersionInfoFiles, ReadsEveryFieldOfAWindowsProgram) {
  test::TVersionContent content;
  content.Fixed = test::FixedPart(0x00030002, 0x3F, 0x29, 4, 3);  // debug, private, special; a TrueType font
  content.Strings = {{u"CompanyName", u"Acme"},           {u"FileDescription", u"Font"},
                     {u"FileVersion", u"3.2"},            {u"InternalName", u"acme"},
                     {u"LegalCopyright", u"(c) Acme"},    {u"LegalTrademarks", u"Acme\u2122"},
                     {u"OriginalFilename", u"ACME.TTF"}, {u"ProductName", u"Acme Fonts"},
                     {u"ProductVersion", u"3.0"},         {u"Comments", u"none"},
                     {u"SpecialBuild", u"for Bob"},       {u"PrivateBuild", u"by Bob"}};
  // The builder makes a program file whose only content of interest is the version tree built from
  // content.
  const fs::path file = Write("Acme Font.exe", test::TPeBuilder().Version(test::WriteVersionTree(content.Tree())).Build());

  TApFileVersionInformation expected;
  expected.FileName = file.string();
  // The type comes from FileTypeName on the same file, so the test does not depend on which MIME
  // database the machine has.
  expected.FileType = FileTypeName(file);
  expected.CompanyName = "Acme";
  expected.FileDescription = "Font";
  expected.FileVersion = "3.2";
  expected.InternalName = "acme";
  expected.LegalCopyright = "(c) Acme";
  expected.LegalTrademarks = "Acme\u2122";
  expected.OriginalFilename = "ACME.TTF";
  expected.ProductName = "Acme Fonts";
  expected.ProductVersion = "3.0";
  expected.Comments = "none";
  expected.SpecialBuild = "for Bob";
  expected.PrivateBuild = "by Bob";
  expected.FileTypeText = "Truetype Font";
  expected.IsDebug = true;
  expected.IsPrivateBuild = true;
  expected.IsSpecialBuild = true;
  // Requested keys come back in the order asked. Comments is present in the strings and gets its
  // value, while Last Compile is absent and gets an empty one.
  expected.AdditionalKeys = {{"Comments", "none"}, {"Last Compile", ""}};
  EXPECT_EQ(GetFileVersionInformation(file.string(), {"Comments", "Last Compile"}), expected);
}

TEST_F(VersionInfoFiles, AFileWithoutAResourceHasOnlyItsNameAndType) {
  const fs::path text = Write("notes.txt", "hello\n");
  const fs::path cut = Write("cut.exe", std::vector<uint8_t>{'M', 'Z', 0, 0});
  ASSERT_EQ(::mkfifo((Work / "pipe").c_str(), 0600), 0);
  // Plain text, a four-byte .exe and a FIFO must all yield only the file name and type. The type
  // is copied from the result because it comes from the machine's MIME database.
  for (const fs::path& file : {text, cut, Work / "pipe"}) {
    const TApFileVersionInformation info = GetFileVersionInformation(file.string(), {"Last Compile"});
    TApFileVersionInformation expected;
    expected.FileName = file.string();
    expected.FileType = info.FileType;
    EXPECT_EQ(info, expected) << file;
  }
  // A relative name is stored as the full path.
  const fs::path before = fs::current_path();
  // The working folder changes only for the one call and is restored before any check.
  fs::current_path(Work);
  const std::string name = GetFileVersionInformation("notes.txt", {}).FileName;
  fs::current_path(before);
  EXPECT_EQ(name, text.string());
}

TEST_F(VersionInfoFiles, AMissingFileOrAFolderDoesNotExist) {
  // A missing file, a file in a missing folder and a folder itself must all throw
  // EFileDoesNotExist with the fixed message. ADD_FAILURE marks a call that returned instead.
  for (const fs::path& path : {Work / "missing.exe", Work / "missing" / "a.exe", Work}) {
    try {
      GetFileVersionInformation(path.string(), {});
      ADD_FAILURE() << path << " read";
    } catch (const EFileDoesNotExist& e) {
      EXPECT_STREQ(e.what(), "File does not exist.");
    }
  }
  Write("plain", "x");
  // A regular file used as a folder also counts as missing.
  EXPECT_THROW(GetFileVersionInformation((Work / "plain" / "a.exe").string(), {}), EFileDoesNotExist);
}

// The test program carries the same resource as fennolux-cli, made by the same build step.
TEST(OwnVersionResource, TheRunningProgramReadsItsOwnResource) {
  // An empty name means the running program, whose name is compared with the target of
  // /proc/self/exe.
  const TApFileVersionInformation info = GetFileVersionInformation("", {"Last Compile"});
  EXPECT_EQ(info.FileName, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(info.FileVersion, "1.4.0.0");
  EXPECT_EQ(info.ProductVersion, "1.0.0.0");
  EXPECT_EQ(info.CompanyName, "Tarnwick Software");
  EXPECT_EQ(info.FileDescription, "Recovers lost digicam pictures.");
  EXPECT_EQ(info.ProductName, "Fennolux");
  EXPECT_EQ(info.OriginalFilename, "platform_tests");
  EXPECT_EQ(info.FileTypeText, "Application");
  EXPECT_TRUE(info.IsPreRelease);
  // Of the flags, only IsPreRelease is set in this program's resource.
  EXPECT_FALSE(info.IsDebug || info.IsSpecialBuild || info.IsPrivateBuild || info.IsPatched || info.IsInfoInferred);

  ASSERT_EQ(info.AdditionalKeys.size(), 1u);
  EXPECT_EQ(info.AdditionalKeys[0].Key, "Last Compile");
  const std::string stamp = info.AdditionalKeys[0].Value;
  // The stamp carries year, month, day, hour and minute, with no seconds.
  ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"))) << stamp;
  // With SOURCE_DATE_EPOCH set, the stamp need not come from the clock, so the time comparison is
  // skipped.
  if (std::getenv("SOURCE_DATE_EPOCH") != nullptr) return;
  // The stamp is the build's local time: the program file was linked within minutes of it.
  std::tm parts{};
  std::istringstream(stamp) >> std::get_time(&parts, "%Y-%m-%d %H:%M");
  // -1 lets mktime work out daylight saving for the local time.
  parts.tm_isdst = -1;
  struct stat self {};
  ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
  // Seconds from the stamp to the file's modification time. The stamp drops its seconds, so even a
  // link in the same minute gives 0 or more; the upper limit is six hours.
  const double linkedAfter = std::difftime(self.st_mtime, std::mktime(&parts));
  EXPECT_GE(linkedAfter, 0) << stamp;
  EXPECT_LT(linkedAfter, 6 * 3600) << stamp;
}

TEST(ApFileVersionInformationReader, ReadsAtCreationAndAtEachChangeOfItsKeys) {
  std::vector<std::vector<std::string>> reads;
  // The function records each key list it is called with and returns one entry per key, each with
  // the value "v".
  TApFileVersionInformationReader reader([&](const std::string& file, const std::vector<std::string>& keys) {
    EXPECT_EQ(file, "");
    reads.push_back(keys);
    TApFileVersionInformation info;
    for (const std::string& key : keys) info.AdditionalKeys.push_back({key, "v"});
    return info;
  });
  // One read already happens at construction, with an empty key list.
  ASSERT_EQ(reads.size(), 1u);
  reader.SetApplicationAdditionalKeys({"Last Compile", "Build"});
  reader.SetApplicationAdditionalKeys({"Last Compile", "Build"});  // same text: no reading
  EXPECT_EQ(reads.size(), 2u);
  // Adding a key appends it even when it is already there, so the list holds "Build" twice and a
  // read follows. Clearing the keys is also a change and reads again.
  reader.AddApplicationAdditionalKey("Build");
  reader.SetApplicationAdditionalKeys({});
  const std::vector<std::vector<std::string>> expected = {
      {}, {"Last Compile", "Build"}, {"Last Compile", "Build", "Build"}, {}};
  EXPECT_EQ(reads, expected);
  // The last read had no keys, so the stored info has none.
  EXPECT_TRUE(reader.ApplicationInfo().AdditionalKeys.empty());
  EXPECT_EQ(reader.ApplicationVersionInformationHint(), "You are in run time, so you have access to the info property.");

  // Built without a function, the reader reads the running program.
  TApFileVersionInformationReader own;
  own.SetApplicationAdditionalKeys({"Last Compile"});
  EXPECT_EQ(own.ApplicationInfo().FileVersion, "1.4.0.0");
  EXPECT_EQ(own.ApplicationInfo().AdditionalKeys.size(), 1u);
}

// Clears the locale variables so that only the LANG each case sets decides the language, and
// builds a small MIME database under Work/mime. TearDown clears them again before restoring what
// was saved.
class FileTypeNames : public VersionInfoFiles {
 protected:
  void SetUp() override {
    VersionInfoFiles::SetUp();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(name)) Saved.emplace_back(name, value);
      ::unsetenv(name);
    }
    // Each line is weight:type:pattern. The trailing "cs" marks *.C as case-sensitive, so main.C
    // is C++ while main.c is C, whereas *.exe also matches SETUP.EXE.
    Write("mime/globs2",
          "# weight:type:pattern\n"
          "50:application/x-ms-dos-executable:*.exe\n"
          "50:text/x-csrc:*.c\n"
          "50:text/x-c++src:*.C:cs\n"
          "50:application/gzip:*.gz\n"
          "50:application/x-compressed-tar:*.tar.gz\n");
    // Sections by falling priority; the first one is a rule with a sub-rule on a 16-bit word.
    std::string magic("MIME-Magic\0\n", 12);
    // The header holds a NUL and is 12 bytes long, so it and the binary values below are built
    // with explicit lengths; a plain C string would stop at the first NUL.
    magic += "[60:application/x-pie-executable]\n>0=";
    magic += std::string("\0\4\x7F" "ELF", 6) + "\n1>16=" + std::string("\0\2\0\3", 4) + "~2\n";
    magic += "[50:application/x-executable]\n>0=" + std::string("\0\4\x7F" "ELF", 6) + "\n";
    Write("mime/magic", magic);
    const auto xml = [](const std::string& comments) {
      return "<?xml version=\"1.0\"?>\n<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
             comments + "</mime-type>\n";
    };
    Write("mime/application/x-ms-dos-executable.xml",
          xml("  <comment>DOS/Windows executable</comment>\n"
              "  <comment xml:lang=\"de\">DOS/Windows-Programm</comment>\n"
              "  <comment xml:lang=\"pt_BR\">execut\u00E1vel DOS/Windows</comment>\n"));
    Write("mime/text/x-csrc.xml", xml("<comment>C source code</comment>"));
    Write("mime/text/x-c++src.xml", xml("<comment>C++ source code</comment>"));
    Write("mime/application/gzip.xml", xml("<comment>Gzip archive</comment>"));
    // Entities in a comment are decoded, so this one reads "Tar & gzip <archive>".
    Write("mime/application/x-compressed-tar.xml", xml("<comment>Tar &amp; gzip &lt;archive&gt;</comment>"));
    Write("mime/application/x-pie-executable.xml", xml("<comment>executable</comment>"));
    Write("mime/application/x-executable.xml", xml("<comment>old executable</comment>"));
    std::string longName;
    // 90 copies of é, two bytes each in UTF-8, make 180 bytes.
    for (int i = 0; i < 90; ++i) longName += "\u00E9";
    Write("mime/text/x-long.xml", xml("<comment>" + longName + "</comment>"));
  }
  void TearDown() override {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
    for (const auto& [name, value] : Saved) ::setenv(name.c_str(), value.c_str(), 1);
    VersionInfoFiles::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> Saved;
};

TEST_F(FileTypeNames, NameTheTypeByPatternThenContentInTheUsersLanguage) {
  // pie and old share their 64 bytes except byte 16. The priority-60 section also tests a 16-bit
  // word at offset 16, so only pie takes its name, and old falls to the priority-50 section.
  std::vector<uint8_t> pie(64, 0);
  pie[0] = 0x7F, pie[1] = 'E', pie[2] = 'L', pie[3] = 'F', pie[16] = 3;
  std::vector<uint8_t> old = pie;
  old[16] = 2;
  // The globs decide by name first, so backup.tar.gz takes its longer pattern over *.gz. The
  // language drops codeset and modifier, so pt_BR.UTF-8@euro finds pt_BR, and fr_FR falls back to
  // the untranslated comment. Files matching no pattern and no magic are named by content: plain
  // text, unknown or empty.
  struct TCase {
    std::string Name;
    std::vector<uint8_t> Bytes;
    const char* Lang;
    const char* Type;
  } const cases[] = {
      {"setup.exe", {'M', 'Z'}, "", "DOS/Windows executable"},
      {"SETUP.EXE", {'M', 'Z'}, "de_DE.UTF-8", "DOS/Windows-Programm"},
      {"setup.exe", {'M', 'Z'}, "pt_BR.UTF-8@euro", "execut\u00E1vel DOS/Windows"},
      {"setup.exe", {'M', 'Z'}, "fr_FR.UTF-8", "DOS/Windows executable"},
      {"main.c", {'x'}, "", "C source code"},
      {"main.C", {'x'}, "", "C++ source code"},
      {"backup.tar.gz", {0x1F, 0x8B}, "", "Tar & gzip <archive>"},
      {"backup.gz", {0x1F, 0x8B}, "", "Gzip archive"},
      {"prog", pie, "", "executable"},
      {"prog-old", old, "", "old executable"},
      {"notes", {'h', 'i', '\n'}, "", "plain text document"},
      {"blob", {0, 1, 2, 0xFF}, "", "unknown"},
      {"empty", {}, "", "empty document"},
  };
  const std::vector<fs::path> database{Work / "mime"};
  for (const TCase& c : cases) {
    // An empty Lang stands for no LANG at all.
    if (*c.Lang) ::setenv("LANG", c.Lang, 1);
    else ::unsetenv("LANG");
    EXPECT_EQ(FileTypeName(Write("files/" + c.Name, c.Bytes), database), c.Type) << c.Name << " " << c.Lang;
    // Each file is removed after its case, so the next case starts from a clean files folder.
    fs::remove(Work / "files" / c.Name);
  }
  EXPECT_EQ(FileTypeName(Work, database), "folder");
  // A type name is cut at 80 characters, between characters.
  EXPECT_EQ(MimeTypeComment("text/x-long", database).size(), 180u);
  const std::string longName = MimeTypeComment("text/x-long", database);
  // Replacing globs2 makes *.long the only pattern, which maps a.long to the long type.
  Write("mime/globs2", "50:text/x-long:*.long\n");
  EXPECT_EQ(FileTypeName(Write("a.long", "x"), database), longName.substr(0, 160));
  // A type must not lead out of the database folder.
  Write("secret.xml", "<comment>secret</comment>");
  // Type names containing ".." must give an empty comment. The second one would otherwise reach
  // Work/secret.xml, outside the database folder.
  EXPECT_EQ(MimeTypeComment("mime/../secret", database), "");
  EXPECT_EQ(MimeTypeComment("a/../../secret", database), "");
}

}  // namespace
}  // namespace fennolux
