// SPDX-License-Identifier: GPL-3.0-or-later
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/updater/UpdaterTestSupport.h"
#include "updater/UpdateScripts.h"

namespace fennolux {
namespace {

using test::TTempFolder;

// Each file gets four lines: a label, a del, a goto back to the label while the old file still
// exists, and a ren of its .up copy. Then come a start of the file marked to run, with the folder
// as working directory, and the batch file deleting itself. Every line ends in CR LF.
TEST(UpdateScripts, UpdaterBatIsTheTenLinesOfTheExampleForTwoFilesTheFirstToRun) {
  const std::vector<TUpdateFile> files = {{"file01", "app.exe", "http://x/app.exe", true},
                                          {"file02", "help.chm", "http://x/help.chm", false}};
  EXPECT_EQ(UpdaterBatText("C:\\Tools\\", files),
            ":file01\r\n"
            "del \"C:\\Tools\\app.exe\"\r\n"
            "if exist \"C:\\Tools\\app.exe\" goto file01\r\n"
            "ren \"C:\\Tools\\app.exe.up\" \"app.exe\"\r\n"
            ":file02\r\n"
            "del \"C:\\Tools\\help.chm\"\r\n"
            "if exist \"C:\\Tools\\help.chm\" goto file02\r\n"
            "ren \"C:\\Tools\\help.chm.up\" \"help.chm\"\r\n"
            "start \"\" /D \"C:\\Tools\\\" \"C:\\Tools\\app.exe\"\r\n"
            "del \"C:\\Tools\\updater.bat\"\r\n");
}

// Numbers below 10 get a leading zero. From 100 on, the name simply has three digits.
TEST(UpdateScripts, SectionNamesHaveAtLeastTwoDigits) {
  EXPECT_EQ(UpdateFileSection(1), "file01");
  EXPECT_EQ(UpdateFileSection(12), "file12");
  EXPECT_EQ(UpdateFileSection(99), "file99");
  EXPECT_EQ(UpdateFileSection(100), "file100");
}

// Names with spaces, apostrophes, non-ASCII letters or a leading dot pass. Empty names, dot names,
// path separators, a drive colon, quotes, shell and batch operators, percent signs and control
// characters fail.
TEST(UpdateScripts, OnlyPlainFileNamesPass) {
  for (const char* name : {"app.exe", "help.chm", "fennolux", "données.txt", "read me.txt", "it's.txt", ".hidden"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
  for (const char* name : {"", ".", "..", "..\\evil.exe", "../evil", "a..b", "sub/app", "sub\\app", "C:app", "a\"b",
                           "a&b", "a|b", "a<b", "a>b", "a^b", "100%", "a\nb", "a\tb", "a\x7f", "\xff\xfe"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
}

// A surrogate code unit standing alone, high or low, gives nullopt. A character above U+FFFF given
// as a pair becomes four UTF-8 bytes.
TEST(UpdateScripts, ALoneSurrogateHasNoUtf8Form) {
  EXPECT_EQ(Utf16ToUtf8(u"donn\u00e9es \U0001F600"), std::optional<std::string>("donn\xc3\xa9" "es \xf0\x9f\x98\x80"));
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), std::nullopt);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC80))), std::nullopt);
}

TEST(UpdateScripts, AQuotedTextReachesTheShellUnchanged) {
  // printf '%s' echoes its argument as is. The output therefore equals the text only if the
  // quoting kept quotes, dollars, backticks, backslashes, runs of spaces and a leading dash from
  // being interpreted.
  for (const std::string text : {"plain", "it's", "a b  c", "$HOME `id` $(id) \\ \" * ?", "'", "''", "-n"}) {
    const std::string command = "printf '%s' " + ShellQuote(text);
    EXPECT_EQ(test::RunShell(command), text) << command;
  }
}

// The program process never ends here. The script exits with status 1, app keeps its old content,
// and app.up and updater.sh are both gone, so the folder holds only app.
TEST(UpdateScripts, TheScriptGivesUpWhenTheProgramDoesNotEndAndLeavesTheInstalledFiles) {
  TTempFolder folder;
  test::WriteFile(folder.Path / "app", "old");
  test::WriteFile(folder.Path / "app.up", "new");
  // The script is given this process's id as the program to wait for.
  const test::TStandIn program;
  const std::vector<TUpdateFile> files = {{"file01", "app", "http://x/app", true}};
  const std::string script = UpdaterShText(folder.Path.string() + "/", program.Id, files, 1);
  test::WriteFile(folder.Path / "updater.sh", script);

  EXPECT_EQ(test::RunScript(folder.Path / "updater.sh"), 1);
  EXPECT_EQ(test::ReadFile(folder.Path / "app"), "old");
  EXPECT_EQ(test::FolderNames(folder.Path), std::vector<std::string>{"app"});
}

}  // namespace
}  // namespace fennolux
