// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/NewFile.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Whole file as bytes; empty when the file cannot be opened.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every name in the folder, hidden ones too.
std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorted, so comparisons do not depend on directory order.
  std::sort(names.begin(), names.end());
  return names;
}

// Byte i is (i * 7 + 1) mod 256, so a byte moved, lost or left zero changes the content; byte 0 is
// 1.
std::vector<uint8_t> Picture(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// WriteNewFile returns false when the name exists and leaves the old bytes. A missing folder is no
// refusal but a thrown system_error.
TEST(NewFile, NeverReplacesAFileAndLeavesNothingHalfWritten) {
  const auto folder = std::filesystem::temp_directory_path() / ("fennolux-newfile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_TRUE(WriteNewFile(folder / "1.jpg", bytes));
  EXPECT_FALSE(WriteNewFile(folder / "1.jpg", std::vector<uint8_t>{9}));
  std::ifstream in(folder / "1.jpg", std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_THROW(WriteNewFile(folder / "missing" / "2.jpg", bytes), std::system_error);
  std::filesystem::remove_all(folder);
}

// What the output folder's file system lacks; each row takes WriteNewFile down one more
// of its ways, as ext4, a kernel-mounted FAT, and FAT or exFAT under FUSE do.
struct TFileSystem {
  const char* Name;
  // Each true flag makes the matching call fail as such a file system does; Name also names the
  // row in test output through PrintTo.
  bool NoUnnamedFiles;
  bool NoRenameNoReplace;
  bool NoHardLinks;
};

void PrintTo(const TFileSystem& system, std::ostream* out) { *out << system.Name; }

const TFileSystem FileSystems[] = {
    {"Ext4", false, false, false},
    {"KernelFat", true, false, false},
    {"FuseWithLinks", true, true, false},
    {"FuseFat", true, true, true},
};

class NewFileOn : public testing::TestWithParam<TFileSystem> {
 protected:
  void SetUp() override {
    // The process id and row name keep the folders of parallel runs and of rows apart; any
    // leftover is removed first.
    Folder = fs::temp_directory_path() / ("fennolux-newfile-" + std::to_string(::getpid()) + "-" + GetParam().Name);
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    const TFileSystem& system = GetParam();
    // Fails in the manner of a system call: it sets errno and returns -1.
    const auto unsupported = [](int error) {
      errno = error;
      return -1;
    };
    // EOPNOTSUPP for an unnamed file, EINVAL for a rename that must not replace, EPERM for a hard
    // link; calls not overridden keep what TNewFileCalls sets.
    if (system.NoUnnamedFiles) Calls.OpenUnnamed = [=](const char*) { return unsupported(EOPNOTSUPP); };
    if (system.NoRenameNoReplace) Calls.RenameNoReplace = [=](const char*, const char*) { return unsupported(EINVAL); };
    if (system.NoHardLinks) Calls.Link = [=](const char*, const char*) { return unsupported(EPERM); };
  }
  void TearDown() override { fs::remove_all(Folder); }

  fs::path Folder;
  TNewFileCalls Calls;
};

// The file must end up complete under its name, with no temporary file left beside it.
TEST_P(NewFileOn, WritesTheWholeFileUnderItsNameAndNothingElse) {
  const std::vector<uint8_t> bytes = Picture(300'000);
  EXPECT_TRUE(WriteNewFile(Folder / "1.jpg", bytes, Calls));
  EXPECT_EQ(ReadAll(Folder / "1.jpg"), bytes);
  EXPECT_EQ(Listing(Folder), std::vector<std::string>{"1.jpg"});
}

TEST_P(NewFileOn, RefusesANameTakenBeforeOrDuringTheWrite) {
  const std::vector<uint8_t> theirs{9, 9, 9};
  ASSERT_TRUE(WriteNewFile(Folder / "1.jpg", theirs, Calls));
  EXPECT_FALSE(WriteNewFile(Folder / "1.jpg", Picture(1000), Calls));
  // Another run takes 2.jpg while this one is writing its picture.
  TNewFileCalls racing = Calls;
  // The first write creates 2.jpg, so the name is free when the save starts and taken before the
  // save gives it. The save must then report false and leave the other file's bytes.
  racing.Write = [&](int fd, const void* data, size_t count) {
    if (!fs::exists(Folder / "2.jpg")) std::ofstream(Folder / "2.jpg", std::ios::binary) << "\x09\x09\x09";
    return ::write(fd, data, count);
  };
  EXPECT_FALSE(WriteNewFile(Folder / "2.jpg", Picture(1000), racing));
  EXPECT_EQ(ReadAll(Folder / "1.jpg"), theirs);
  EXPECT_EQ(ReadAll(Folder / "2.jpg"), theirs);
  EXPECT_EQ(Listing(Folder), (std::vector<std::string>{"1.jpg", "2.jpg"}));
}

TEST_P(NewFileOn, PutsEveryByteOnTheDriveBeforeTheNameStands) {
  // After a power cut, a name written before its data would stand over nothing.
  const std::vector<uint8_t> bytes = Picture(300'000);
  TNewFileCalls watched = Calls;
  int syncs = 0;
  bool nameAbsent = false;
  off_t size = 0;
  // The hook records, at the moment of the flush, whether the final name exists and how big the
  // open file is, then does a real fdatasync.
  watched.Sync = [&](int fd) {
    ++syncs;
    struct stat info {};
    nameAbsent = ::lstat((Folder / "1.jpg").c_str(), &info) != 0;
    if (::fstat(fd, &info) == 0) size = info.st_size;
    return ::fdatasync(fd);
  };
  EXPECT_TRUE(WriteNewFile(Folder / "1.jpg", bytes, watched));
  // There is one flush, after all 300000 bytes were written and before the name appeared.
  EXPECT_EQ(syncs, 1);
  EXPECT_TRUE(nameAbsent);
  EXPECT_EQ(size, static_cast<off_t>(bytes.size()));
  // A failed flush is a failed save: nothing stays.
  watched.Sync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_THROW(WriteNewFile(Folder / "2.jpg", bytes, watched), std::system_error);
  EXPECT_EQ(Listing(Folder), std::vector<std::string>{"1.jpg"});
}

TEST_P(NewFileOn, LeavesNothingBehindWhenAWriteFailsMidway) {
  TNewFileCalls full = Calls;
  size_t written = 0;
  // The card fills up after 64 KiB.
  full.Write = [&](int fd, const void* data, size_t count) -> ssize_t {
    // Once 65536 bytes went through, every later write fails with ENOSPC. Before that a write may
    // be short, capped at what is left, so WriteNewFile must call again for the rest.
    if (written >= 65536) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t put = ::write(fd, data, std::min<size_t>(count, 65536 - written));
    if (put > 0) written += static_cast<size_t>(put);
    return put;
  };
  try {
    WriteNewFile(Folder / "1.jpg", Picture(300'000), full);
    ADD_FAILURE() << "a full card must fail the write";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSPC);
  }
  // The count stops at exactly 65536, and the partial file is gone from the folder.
  EXPECT_EQ(written, 65536u);
  EXPECT_EQ(Listing(Folder), std::vector<std::string>{});
}

TEST_P(NewFileOn, LeavesNoCutOffPictureWhenKilledMidway) {
  // The second Ctrl-C, a SIGHUP or SIGKILL: the process is gone in the middle of a write.
  TNewFileCalls killed = Calls;
  // Half the buffer is written, then the process kills itself. EXPECT_EXIT runs this in a child
  // process, so this process can still look at the folder.
  killed.Write = [](int fd, const void* data, size_t count) -> ssize_t {
    // If the write itself fails, the child exits with 3, which fails the KilledBySignal check.
    if (::write(fd, data, count / 2) < 0) std::_Exit(3);
    ::raise(SIGKILL);
    return -1;
  };
  EXPECT_EXIT(WriteNewFile(Folder / "1.jpg", Picture(300'000), killed), testing::KilledBySignal(SIGKILL), "");
  for (const std::string& name : Listing(Folder)) {
    // What a kill may leave is hidden and no picture by its name.
    EXPECT_TRUE(name.starts_with(".") && !name.ends_with(".jpg")) << name;
  }
  // Whatever the kill left does not hold the name, so a later save under it succeeds.
  EXPECT_TRUE(WriteNewFile(Folder / "1.jpg", Picture(10), Calls));
}

TEST_P(NewFileOn, UnnamedFilesStayOutOfSightUntilNamedAndNeverTakeANameInUse) {
  const std::vector<uint8_t> bytes = Picture(300'000);
  // Create writes the bytes into a file with no name in Folder, so nothing shows in the listing
  // until LinkTo.
  std::optional<TUnnamedFile> first = TUnnamedFile::Create(Folder, bytes, Folder / "1.jpg", std::nullopt, Calls);
  if (GetParam().NoUnnamedFiles) {
    // The caller goes the named way instead; nothing was left here.
    EXPECT_FALSE(first.has_value());
    EXPECT_EQ(Listing(Folder), std::vector<std::string>{});
    return;
  }
  ASSERT_TRUE(first.has_value());
  std::optional<TUnnamedFile> second = TUnnamedFile::Create(Folder, Picture(10), Folder / "2.jpg", std::nullopt, Calls);
  std::optional<TUnnamedFile> dropped = TUnnamedFile::Create(Folder, Picture(20), Folder / "3.jpg", std::nullopt, Calls);
  ASSERT_TRUE(second.has_value() && dropped.has_value());
  EXPECT_EQ(Listing(Folder), std::vector<std::string>{});
  dropped.reset();  // a run killed before the names: its unnamed files are gone with it
  std::ofstream(Folder / "1.jpg", std::ios::binary) << "\x09";

  // Flushes the file system that holds the file before any name is given.
  SyncFileSystemOf(first->Descriptor(), Folder, Calls);
  // LinkTo refuses a name in use and returns false. The descriptor stays open, so the same file
  // can try another name.
  EXPECT_FALSE(first->LinkTo(Folder / "1.jpg", Calls));
  EXPECT_GE(first->Descriptor(), 0);
  EXPECT_TRUE(first->LinkTo(Folder / "2.jpg", Calls));
  // A successful link closes the descriptor and sets it to -1.
  EXPECT_EQ(first->Descriptor(), -1);
  EXPECT_TRUE(second->LinkTo(Folder / "3.jpg", Calls));
  EXPECT_EQ(ReadAll(Folder / "1.jpg"), std::vector<uint8_t>{9});
  EXPECT_EQ(ReadAll(Folder / "2.jpg"), bytes);
  EXPECT_EQ(ReadAll(Folder / "3.jpg"), Picture(10));
  EXPECT_EQ(Listing(Folder), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg"}));
}

// The prefix is left empty, so each instance is named after its row, for example
// NewFileOn.WritesTheWholeFileUnderItsNameAndNothingElse/Ext4.
INSTANTIATE_TEST_SUITE_P(, NewFileOn, testing::ValuesIn(FileSystems),
                         [](const testing::TestParamInfo<TFileSystem>& info) { return info.param.Name; });

// The real thing: a FAT image mounted through FUSE, which has no O_TMPFILE, no
// RENAME_NOREPLACE and no hard links. Needs root, /dev/fuse, fusefat and mkfs.vfat.
TEST(NewFile, AFailedWriteFlushOrLinkOfAnUnnamedFileIsAnErrorThatLeavesNoName) {
  // Each case breaks a single call: the write, the file system flush or the link. It expects that
  // errno in the thrown system_error and no name left in the folder.
  const auto folder = fs::temp_directory_path() / ("fennolux-unnamed-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto failing = [](int error) {
    errno = error;
    return -1;
  };
  struct TCase {
    const char* What;
    TNewFileCalls Calls;
    int Error;
  } cases[] = {
      {"full card", {.Write = [&](int, const void*, size_t) -> ssize_t { return failing(ENOSPC); }}, ENOSPC},
      {"flush fails", {.SyncFileSystem = [&](int) { return failing(EIO); }}, EIO},
      {"link fails", {.LinkUnnamed = [&](int, const char*) { return failing(EIO); }}, EIO},
  };
  for (const TCase& c : cases) {
    try {
      std::optional<TUnnamedFile> file = TUnnamedFile::Create(folder, Picture(1000), folder / "1.jpg", std::nullopt, c.Calls);
      ASSERT_TRUE(file.has_value()) << c.What;
      SyncFileSystemOf(file->Descriptor(), folder, c.Calls);
      file->LinkTo(folder / "1.jpg", c.Calls);
      ADD_FAILURE() << c.What << ": no error";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.Error) << c.What;
    }
    EXPECT_EQ(Listing(folder), std::vector<std::string>{}) << c.What;
  }
  fs::remove_all(folder);
}

TEST(NewFile, WritesOnAFatStickMountedThroughFuse) {
  // Runs only as root with /dev/fuse and both tools present; otherwise it is skipped.
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
      std::system("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, /dev/fuse, fusefat and mkfs.vfat (scripts/install-deps.sh)";
  }
  const fs::path work = fs::temp_directory_path() / ("fennolux-fat-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "stick");
  const std::string image = (work / "stick.img").string();
  const std::string mountPoint = (work / "stick").string();
  // A 16 MiB image formatted as FAT.
  ASSERT_EQ(std::system(("truncate -s 16M " + image + " && mkfs.vfat " + image + " >/dev/null").c_str()), 0);
  if (std::system(("fusefat -o rw+ " + image + " " + mountPoint + " >/dev/null 2>&1").c_str()) != 0) {
    fs::remove_all(work);
    GTEST_SKIP() << "fusefat could not mount the image";
  }
  const std::vector<uint8_t> bytes = Picture(200'000);
  const bool written = WriteNewFile(work / "stick" / "1.jpg", bytes);
  const bool rewritten = WriteNewFile(work / "stick" / "1.jpg", Picture(10));
  const std::vector<uint8_t> back = ReadAll(work / "stick" / "1.jpg");
  const std::vector<std::string> names = Listing(work / "stick");
  // Results are taken before unmounting and checked after, so the image is unmounted and removed
  // whatever the checks find.
  std::system(("fusermount -u " + mountPoint).c_str());
  fs::remove_all(work);
  EXPECT_TRUE(written);
  EXPECT_FALSE(rewritten);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(names, std::vector<std::string>{"1.jpg"});
}

// fusefat answers a write to a full stick with EPERM; the save must say the stick is full,
// as the file system's free blocks show, and leave no cut-off file.
TEST(NewFile, TellsAFullFatStickUnderFuseByItsFreeBlocks) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
      std::system("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0) {
    GTEST_SKIP() << "needs root, /dev/fuse, fusefat and mkfs.vfat (scripts/install-deps.sh)";
  }
  const fs::path work = fs::temp_directory_path() / ("fennolux-fullfat-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "stick");
  const std::string image = (work / "stick.img").string();
  const std::string mountPoint = (work / "stick").string();
  // The 2 MiB image cannot hold the 3000000-byte picture, so the write runs out of room.
  ASSERT_EQ(std::system(("truncate -s 2M " + image + " && mkfs.vfat " + image + " >/dev/null").c_str()), 0);
  if (std::system(("fusefat -o rw+ " + image + " " + mountPoint + " >/dev/null 2>&1").c_str()) != 0) {
    fs::remove_all(work);
    GTEST_SKIP() << "fusefat could not mount the image";
  }
  int code = 0;
  try {
    WriteNewFile(work / "stick" / "1.jpg", Picture(3'000'000));
  } catch (const std::system_error& e) {
    code = e.code().value();
  }
  const std::vector<std::string> names = Listing(work / "stick");
  std::system(("fusermount -u " + mountPoint).c_str());
  fs::remove_all(work);
  EXPECT_EQ(code, ENOSPC) << std::generic_category().message(code);
  EXPECT_EQ(names, std::vector<std::string>{});
}

TEST(NewFile, AFlushAheadRunsOneAtATimeAndIsWaitedForAtTheEnd) {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  bool finished = false;
  std::filesystem::path flushed;
  {
    // The flush callback blocks until release is set, which keeps the first flush running while
    // Start is tried again.
    TFlushAhead ahead("/out", [&](const std::filesystem::path& folder) {
      std::unique_lock guard(lock);
      ++started;
      flushed = folder;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
      finished = true;
    });
    // Start returns true when it launches a flush.
    EXPECT_TRUE(ahead.Start());
    {
      std::unique_lock guard(lock);
      changed.wait(guard, [&] { return started == 1; });
    }
    // One under way: no second one on top of it.
    EXPECT_FALSE(ahead.Start());
    {
      std::lock_guard guard(lock);
      release = true;
    }
    changed.notify_all();
    // Done: the next one starts; the end waits for it.
    while (!ahead.Start()) std::this_thread::yield();
  }
  // Leaving the block above destroys ahead, which waits for the second flush, so finished is set
  // here. That flush did not block, since release was already true.
  EXPECT_EQ(started, 2);
  EXPECT_TRUE(finished);
  EXPECT_EQ(flushed, std::filesystem::path("/out"));
}

}  // namespace
}  // namespace fennolux
