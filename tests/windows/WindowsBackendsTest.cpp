// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows backends of common, the engine and the platform against the real system.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/NewFile.h"
#include "common/ReplaceFile.h"
#include "common/Sha256.h"
#include "engine/DiscExtractorUnit.h"
#include "engine/OutputReach.h"
#include "engine/RunChecks.h"
#include "platform/DriveListUnit.h"
#include "platform/PrivilegesUnit.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Copies the characters byte for byte, including embedded control bytes.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Binary mode keeps CR LF as written. A file that cannot be opened reads as an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class WindowsFolder : public ::testing::Test {
 protected:
  // Each test gets a folder named after itself. Removing it first clears anything an earlier
  // interrupted run left there.
  void SetUp() override {
    Folder = fs::path(::testing::TempDir()) /
             ("fennolux-windows-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  void TearDown() override { fs::remove_all(Folder); }
  fs::path Folder;
};

TEST_F(WindowsFolder, ANewFileNeverReplacesOneAndLeavesNoPartFileBehind) {
  const fs::path picture = Folder / "1.jpg";
  // Bytes a text-mode write would change (CR LF, Ctrl-Z) must land as they are.
  const std::vector<uint8_t> bytes = Bytes("\xFF\xD8\r\n\x1A\n\xFF\xD9");
  // The empty braces take the default calls, and the last argument is the modification time to
  // set, in seconds since the epoch.
  ASSERT_TRUE(WriteNewFile(picture, bytes, {}, std::time_t{1'500'000'000}));
  EXPECT_EQ(Read(picture), std::string(bytes.begin(), bytes.end()));
  // Writing to a name that already exists must report failure and keep the first contents.
  EXPECT_FALSE(WriteNewFile(picture, Bytes("other")));
  EXPECT_EQ(Read(picture), std::string(bytes.begin(), bytes.end()));
  const auto written = fs::last_write_time(picture);
  // The file clock is converted to the system clock and cut to whole seconds to match the time_t
  // that was passed in.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(
                std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written))),
            std::time_t{1'500'000'000});
  std::vector<std::string> names;
  // Listing the folder shows whether any partial or temporary file was left next to the picture.
  for (const auto& entry : fs::directory_iterator(Folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"1.jpg"});
}

TEST_F(WindowsFolder, AFailedWriteLeavesNeitherThePictureNorItsPartFile) {
  TNewFileCalls calls;
  // The injected write fails every time with errno ENOSPC. WriteNewFile must turn that into a
  // system_error carrying the same code.
  calls.Write = [](int, const void*, size_t) -> std::ptrdiff_t {
    errno = ENOSPC;
    return -1;
  };
  try {
    WriteNewFile(Folder / "1.jpg", Bytes("picture"), calls);
    // Reached only if WriteNewFile returned instead of throwing.
    FAIL() << "a failed write must throw";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
  }
  EXPECT_TRUE(fs::is_empty(Folder));
}

TEST_F(WindowsFolder, AReplacedFileIsWholeAndNoTemporaryFileStays) {
  const fs::path settings = Folder / "settings.ini";
  // The first call creates the file and the second replaces it. Afterwards only the second
  // contents and a single folder entry must remain.
  ReplaceFileAtomically(settings, Bytes("[a]\r\nx=1\r\n"));
  ReplaceFileAtomically(settings, Bytes("[a]\r\nx=2\r\n"));
  EXPECT_EQ(Read(settings), "[a]\r\nx=2\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), {}), 1);
}

TEST(WindowsSha256, BCryptGivesTheKnownDigests) {
  // The digests are the standard SHA-256 values of empty input and of "abc". Here "abc" is fed as
  // "ab" then "c" to check that incremental updates match a single pass.
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TSha256 pieces;
  pieces.Update(Bytes("ab"));
  pieces.Update(Bytes("c"));
  EXPECT_EQ(pieces.FinalHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Library().Name, "bcrypt");
}

TEST_F(WindowsFolder, AnImageFileOpensReadOnlyWithItsSize) {
  const fs::path image = Folder / "card.img";
  std::vector<uint8_t> bytes(1000);
  // i * 7 wraps modulo 256, so the bytes vary along the file and a read from the wrong offset
  // would not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1000);
  TVolumeInfo info;
  ASSERT_EQ(OpenVolume(image.string(), info), TOpenResult::Opened);
  EXPECT_EQ(info.ByteCount, 1000u);
  EXPECT_EQ(info.Geometry.Cylinders, 2);
  std::vector<uint8_t> read(600);
  // Asking for 600 bytes at offset 500 of a 1000-byte file returns only the 500 that remain. At
  // offset 1000 nothing remains, so the count is 0.
  EXPECT_EQ(info.VolumeHandle->ReadAt(500, read), 500u);  // a short count at the end
  EXPECT_TRUE(std::equal(read.begin(), read.begin() + 500, bytes.begin() + 500));
  EXPECT_EQ(info.VolumeHandle->ReadAt(1000, read), 0u);
  // Read-only, yet others may write: the file can still be opened for writing elsewhere.
  const HANDLE writer = ::CreateFileW(image.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  ::CloseHandle(writer);
}

TEST_F(WindowsFolder, TheInputCheckTellsWhatIsWrongWithWindowsPaths) {
  const fs::path image = Folder / "card.img";
  std::ofstream(image, std::ios::binary) << "bytes";
  const fs::path output = Folder / "out";
  fs::create_directories(output);
  struct TCase {
    std::string Source;
    fs::path Output;
    TInputProblem Expected;
  } cases[] = {
      {image.string(), output, TInputProblem::None},
      {(Folder / "missing.img").string(), output, TInputProblem::SourceMissing},
      {Folder.string(), output, TInputProblem::SourceIsFolder},
      {"\\\\.\\PhysicalDrive99", output, TInputProblem::SourceMissing},
      {"NUL", output, TInputProblem::SourceNotADrive},
      {image.string(), Folder / "none", TInputProblem::OutputMissing},
      {image.string(), image, TInputProblem::OutputNotFolder},
  };
  for (const TCase& c : cases) {
    // Each case names its source and output, so a failure shows which row broke.
    EXPECT_EQ(CheckRunInputs(c.Source, c.Output).Problem, c.Expected) << c.Source << " -> " << c.Output.string();
  }
}

TEST_F(WindowsFolder, AFolderOnTheVolumeBeingRescuedIsOnTheSourceAndOneBesideAnImageIsNot) {
  const fs::path image = Folder / "card.img";
  std::ofstream(image, std::ios::binary) << "bytes";
  // Writing next to an image file is no danger.
  EXPECT_EQ(OutputReachOf(image.string(), Folder), TSourceReach::Apart);
  // The volume the folder is on, named as a device: saving there writes onto it.
  wchar_t root[MAX_PATH + 1] = {};
  // The volume root looks like "C:\", and the assert requires a lettered drive before its letter
  // is used.
  ASSERT_TRUE(::GetVolumePathNameW(Folder.c_str(), root, MAX_PATH));
  ASSERT_EQ(root[1], L':');
  // Builds the device form of the same volume, for example "\\.\C:", so the output folder lies on
  // the source.
  const std::string volume = std::string("\\\\.\\") + static_cast<char>(root[0]) + ":";
  EXPECT_EQ(OutputReachOf(volume, Folder), TSourceReach::OnSource);
}

TEST(WindowsDrives, TheListShowsTheDriveLettersAsTheWindowsBoxDoes) {
  std::vector<TDriveItem> drives;
  EnumerateDrives(drives, true);
  wchar_t system[MAX_PATH + 1] = {};
  // A result above 2 guarantees at least a letter, colon and backslash, so the first character is
  // the system drive letter.
  ASSERT_GT(::GetWindowsDirectoryW(system, MAX_PATH), 2u);
  const std::string letter(1, static_cast<char>(system[0]));
  const auto found = std::find_if(drives.begin(), drives.end(), [&](const TDriveItem& item) { return item.Name == letter; });
  ASSERT_NE(found, drives.end()) << "the system's own drive " << letter << ": is missing";
  EXPECT_EQ(found->Path, "\\\\.\\" + letter + ":");
  // rfind starting at position 0 is a prefix test: the text must begin with "[X:] ".
  EXPECT_EQ(found->Text.rfind("[" + letter + ":] ", 0), 0u) << found->Text;
  EXPECT_GT(found->Size, 0u);
  // Without --all only removable USB drives stay.
  std::vector<TDriveItem> removable;
  EnumerateDrives(removable, false);
  // Every entry listed without --all must be marked removable, and an empty list also passes.
  for (const TDriveItem& item : removable) EXPECT_TRUE(item.Removable) << item.Text;
}

TEST(WindowsPrivileges, UnknownNamesAreRefusedAndAHeldPrivilegeSwitchesBack) {
  bool wasEnabled = false;
  // The call returns EINVAL for this name and still sets wasEnabled to true.
  EXPECT_EQ(EnablePrivilege("SeCreateTokenPrivilege", true, wasEnabled), EINVAL);
  EXPECT_TRUE(wasEnabled);
  // Every account holds the shutdown privilege, switched off until asked for.
  ASSERT_EQ(EnablePrivilege("seshutdownprivilege", true, wasEnabled), 0);
  const bool before = wasEnabled;
  bool nowEnabled = false;
  // Passing back the state reported before the first call restores it, and nowEnabled reports the
  // state before this call. That is true, since the first call switched the privilege on.
  ASSERT_EQ(EnablePrivilege("SeShutdownPrivilege", before, nowEnabled), 0);
  EXPECT_TRUE(nowEnabled);
}

}  // namespace
}  // namespace fennolux
