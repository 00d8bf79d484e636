// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ExifCommand.h"
#include "engine/JpegCarverUnit.h"
#include "metadata/ExifData.h"
#include "tests/support/JpegBuilder.h"
#include "tests/support/TiffBuilder.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// A JPEG whose Exif holds only a Make tag, so each file's Make shows which output line belongs to
// it.
std::vector<uint8_t> PictureMadeBy(std::string_view make) {
  test::TTiffBuilder tiff;
  tiff.Directory().Ascii(ExifTagId::Make, make);
  return test::TJpegBuilder::PictureWithExif(tiff.Build());
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The file name behind an open descriptor, so an injected read can pick its victim.
std::string NameOf(int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).filename();
}

// Each test gets a fresh folder named by the process id. Text accumulates across runs of the same
// test.
class ExifCommand : public testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("fennolux-exif-" + std::to_string(::getpid()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    Io.Out = ::open_memstream(&Text, &TextSize);
  }
  void TearDown() override {
    std::fclose(Io.Out);
    std::free(Text);
    fs::remove_all(Folder);
  }
  // Runs the command and returns its output lines.
  std::vector<std::string> Run(std::vector<std::string> args) {
    ExitCode = RunExifCommand(args, Io);
    std::fflush(Io.Out);
    std::vector<std::string> lines;
    std::istringstream in(std::string(Text, TextSize));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Path(const char* name) const { return (Folder / name).string(); }

  fs::path Folder;
  TExifCommandIo Io;
  char* Text = nullptr;
  size_t TextSize = 0;
  int ExitCode = -1;
};

// The Nikon picture is padded to 200000 bytes so it needs several reads. The injected reader hands
// out at most 65536 bytes, so the first read succeeds and the second fails with EIO, which gives
// "after 65536 bytes".
TEST_F(ExifCommand, ReportsEachUnreadableFileInItsOwnLineAndGoesOnWithTheNext) {
  WriteFile(Path("first.jpg"), PictureMadeBy("Canon"));
  std::vector<uint8_t> big = PictureMadeBy("Nikon");
  big.resize(200'000);
  WriteFile(Path("bad-sector.jpg"), big);
  WriteFile(Path("last.jpg"), PictureMadeBy("Sony"));
  fs::create_directory(Path("folder"));
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  // The second read of bad-sector.jpg fails as a bad sector makes it fail.
  int badReads = 0;
  Io.Read = [&](int fd, void* buffer, size_t count) -> ssize_t {
    // Only this file fails, counted by its own reads; every other descriptor reads normally.
    if (NameOf(fd) == "bad-sector.jpg" && ++badReads == 2) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, buffer, std::min<size_t>(count, 65536));
  };
  struct TRow {
    const char* Name;
    const char* Expected;  // what the file's JSON line must hold
  };
  // Each row gets one line, in argument order. The files after the failures still get their Make,
  // and the exit code is 1 because at least one file failed.
  const TRow rows[] = {
      {"first.jpg", R"("make": "Canon", "software": null, "date": null, "error": null})"},
      {"folder", R"("make": null, "software": null, "date": null, "error": "is a folder, not a picture file)"},
      {"bad-sector.jpg", R"("make": null, "software": null, "date": null, "error": "cannot read: Input/output error after 65536 bytes)"},
      {"missing.jpg", R"("error": "cannot read: No such file or directory")"},
      {"pipe", R"("error": "is not a regular file)"},
      {"last.jpg", R"("make": "Sony", "software": null, "date": null, "error": null})"},
  };
  std::vector<std::string> args{"--json"};
  for (const TRow& row : rows) args.push_back(Path(row.Name));
  const std::vector<std::string> lines = Run(args);
  EXPECT_EQ(ExitCode, 1);
  ASSERT_EQ(lines.size(), std::size(rows));
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each line must begin with the file path exactly as JsonString writes it.
    EXPECT_TRUE(lines[i].starts_with("{\"file\": " + JsonString(Path(rows[i].Name)))) << lines[i];
    EXPECT_NE(lines[i].find(rows[i].Expected), std::string::npos) << lines[i];
  }
}

TEST_F(ExifCommand, TextOutputShowsTheReasonAndTheFilesAfterIt) {
  WriteFile(Path("last.jpg"), PictureMadeBy("Sony"));
  // In text output, an entry's name line is followed by its indented fields, so the folder's error
  // sits between its path and the next file's path.
  const std::vector<std::string> lines = Run({Folder.string(), Path("last.jpg")});
  EXPECT_EQ(ExitCode, 1);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], Folder.string());
  EXPECT_TRUE(lines[1].starts_with("  error:         is a folder")) << lines[1];
  EXPECT_EQ(lines[2], Path("last.jpg"));
  EXPECT_NE(std::string(Text, TextSize).find("Make:          \"Sony\""), std::string::npos);
}

TEST_F(ExifCommand, ShowsTheDateRecoveryGivesTheSavedFile) {
  test::TTiffBuilder tiff;
  // DateTimeOriginal is all zeros, so it yields no date. The expected date comes from
  // DateTimeDigitized in the Exif sub-directory, not from the main directory's DateTime.
  auto& exifIfd = tiff.SubDirectory().Ascii(ExifTagId::DateTimeOriginal, "0000:00:00 00:00:00");
  exifIfd.Ascii(ExifTagId::DateTimeDigitized, "2019:07:14 12:34:56");
  tiff.Directory().Ascii(ExifTagId::DateTime, "2020:01:01 00:00:00").Pointer(ExifTagId::ExifPointer, exifIfd);
  WriteFile(Path("dated.jpg"), test::TJpegBuilder::PictureWithExif(tiff.Build()));
  const std::vector<std::string> json = Run({"--json", Path("dated.jpg")});
  ASSERT_EQ(json.size(), 1u);
  EXPECT_NE(json[0].find(R"("date": "2019-07-14T12:34:56", "error": null})"), std::string::npos) << json[0];
  // Text is not reset between runs, so the text form is searched in the whole buffer after the
  // JSON line.
  Run({Path("dated.jpg")});
  EXPECT_NE(std::string(Text, TextSize).find("\n  Date:          2019-07-14T12:34:56\n"), std::string::npos);
}

TEST_F(ExifCommand, ReadsNoMoreOfAHugeFileThanTheBiggestPictureAndNothingOfADevice) {
  // A sparse 64 MiB file starting with a picture: its start is shown, its rest never read.
  WriteFile(Path("huge.jpg"), PictureMadeBy("Canon"));
  // resize_file extends the file with zeros without writing them: the file is 67108864 bytes but
  // holds only the picture at its start.
  fs::resize_file(Path("huge.jpg"), 64u << 20);
  size_t bytesRead = 0;
  std::vector<std::string> namesRead;
  Io.Read = [&](int fd, void* buffer, size_t count) {
    namesRead.push_back(NameOf(fd));
    const ssize_t got = ::read(fd, buffer, count);
    if (got > 0) bytesRead += static_cast<size_t>(got);
    return got;
  };
  const std::vector<std::string> lines = Run({"--json", Path("huge.jpg"), "/dev/zero"});
  ASSERT_EQ(lines.size(), 2u);
  // Reading may go one byte past the picture limit, enough to tell the file is larger. The
  // reported limit, 15728640 bytes, is 15 MiB.
  EXPECT_LE(bytesRead, TJpegCarver::MaxPictureSize + 1);
  EXPECT_NE(lines[0].find(R"("make": "Canon")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("error": "larger than 15728640 bytes)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("error": "is a device, not a picture file)"), std::string::npos) << lines[1];
  // /dev/zero is refused before any read; every recorded read names huge.jpg.
  for (const std::string& name : namesRead) EXPECT_EQ(name, "huge.jpg");
  EXPECT_EQ(ExitCode, 1);  // the device
}

TEST(JsonString, KeepsWellFormedUtf8AndEscapesEverythingElse) {
  const struct {
    std::string Text;
    std::string Expected;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\x01\x7f", R"("\u000a\u0009\u0001\u007f")"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7\""},  // 2, 3 and 4 bytes
      {"caf\xE9.jpg", R"("caf\u00e9.jpg")"},                          // Latin-1 name
      {"\xE2\x82" "A", R"("\u00e2\u0082A")"},                         // cut off inside
      {"\xF0\x9F\x93", R"("\u00f0\u009f\u0093")"},                     // cut off at the end
      {"\xC0\x80", R"("\u00c0\u0080")"},                              // overlong zero
      {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"},                     // a surrogate
      {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},           // above U+10FFFF
      {"\x80\xFF", R"("\u0080\u00ff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.Text), c.Expected) << c.Expected;
}

}  // namespace
}  // namespace fennolux
