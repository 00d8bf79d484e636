// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/VersionCommand.h"
#include "tests/support/PeBuilder.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Exit status of one run, together with everything it wrote to each stream.
struct TRun {
  int Status = 0;
  std::string Out;
  std::string Err;
};

std::string Drain(std::FILE* file) {
  // Writing leaves the position at the end of the file, so reading must start from a rewind. The
  // stream is closed here, so each one can be drained only once.
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

TRun RunVersion(const std::vector<std::string>& args) {
  // Both streams go to temporary files, which RunVersionCommand writes like any FILE stream and
  // Drain reads back.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  TRun run;
  run.Status = RunVersionCommand(args, out, err);
  run.Out = Drain(out);
  run.Err = Drain(err);
  return run;
}

class VersionCommand : public testing::Test {
 protected:
  // The company name mixes a quote, a backslash, a newline and the control characters U+0001 and
  // U+009B, so both output forms must neutralise each of them. The version tree is built into a PE
  // file and written to Program.
  void SetUp() override {
    fs::create_directories(Work);
    test::TVersionContent content;
    content.Strings = {{u"CompanyName", u"Say \"hi\" \\ back\nslash\u0001\u009B[31m"}, {u"FileVersion", u"2.0"}};
    const std::vector<uint8_t> file = test::TPeBuilder().Version(test::WriteVersionTree(content.Tree())).Build();
    std::ofstream(Program, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                   static_cast<std::streamsize>(file.size()));
  }
  void TearDown() override { fs::remove_all(Work); }

  // The process id keeps the folders of parallel test processes apart; TearDown removes the folder
  // whole.
  fs::path Work = fs::temp_directory_path() / ("fennolux-versioncmd-" + std::to_string(::getpid()));
  fs::path Program = Work / "tool.exe";
};

TEST_F(VersionCommand, JsonEscapesEveryTextAndKeepsAKeyAskedForTwice) {
  const TRun run = RunVersion({"--json", "--key", "FileVersion", "--key", "FileVersion", Program.string()});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_NE(run.Out.find("\"CompanyName\": \"Say \\\"hi\\\" \\\\ back\\u000aslash\\u0001\\u009b[31m\", "), std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("\"IsPatched\": false, \"IsInfoInferred\": false, "
                         "\"AdditionalKeys\": {\"FileVersion\": \"2.0\", \"FileVersion\": \"2.0\"}}\n"),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(run.Out.find("{\"FileName\": \"" + Program.string() + "\", \"FileType\": "), 0u) << run.Out;
}

TEST_F(VersionCommand, PlainTextCannotSteerTheTerminal) {
  const TRun run = RunVersion({Program.string()});
  EXPECT_EQ(run.Status, 0);
  // Plain text prints each control character as a question mark, the newline included, and leaves
  // quote and backslash alone.
  EXPECT_NE(run.Out.find("\nCompanyName: Say \"hi\" \\ back?slash??[31m\n"), std::string::npos) << run.Out;
  // Without any --key, the AdditionalKeys list still names Last Compile, here with an empty value.
  EXPECT_NE(run.Out.find("\nAdditionalKeys:\n  Last Compile: \n"), std::string::npos) << run.Out;
}

// Usage errors exit with 2 and a missing file with 1. A folder counts as no file, and after "--"
// the word "--json" is taken as a file name. No case writes to standard output.
TEST_F(VersionCommand, UsageErrorsAndMissingFilesSayWhatToDo) {
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    const char* Says;
  } const cases[] = {
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--key"}, 2, "--key needs a key name"},
      {{"a", "b"}, 2, "give at most one FILE"},
      {{""}, 2, "FILE is empty"},
      {{(Work / "missing.exe").string()}, 1, "missing.exe: File does not exist. Check the name and path."},
      {{Work.string()}, 1, "File does not exist."},
      {{"--", "--json"}, 1, "--json: File does not exist."},
  };
  for (const TCase& c : cases) {
    const TRun run = RunVersion(c.Args);
    EXPECT_EQ(run.Status, c.Status) << c.Says;
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
}

}  // namespace
}  // namespace fennolux
