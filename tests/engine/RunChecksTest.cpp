// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/RunChecks.h"
#include "engine/linux/VolumeDevices.h"

namespace fennolux {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own work folder under the temporary directory, holding a small
// regular image file and an empty output folder; TearDown deletes the whole tree, including
// anything a test adds.
class RunChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Output);
    std::ofstream(Image) << "card";
  }
  void TearDown() override { fs::remove_all(Work); }
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  fs::path Work = fs::temp_directory_path() / ("fennolux-checks-" + std::to_string(::getpid()));
  fs::path Image = Work / "card.img";
  fs::path Output = Work / "out";
};

// Each case pairs a source and an output with the expected problem and the path it names; that
// path must also appear in the user-facing message.
TEST_F(RunChecks, NameTheFirstProblemAndThePathItIsAbout) {
  const fs::path fifo = Work / "pipe";
  // The FIFO exists only to be refused by type, so it is never opened here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path file = Work / "file.txt";
  std::ofstream(file) << "x";
  struct TCase {
    fs::path Source, Output;
    TInputProblem Problem;
    fs::path Path;
  } cases[] = {
      {Image, Output, TInputProblem::None, ""},
      {Work / "missing.img", Output, TInputProblem::SourceMissing, Work / "missing.img"},
      {file / "below", Output, TInputProblem::SourceMissing, file / "below"},
      {Work, Output, TInputProblem::SourceIsFolder, Work},
      // Refused by its type alone: opening a FIFO for reading would wait for ever.
      {fifo, Output, TInputProblem::SourceNotADrive, fifo},
      {"/dev/null", Output, TInputProblem::SourceNotADrive, "/dev/null"},
      {Image, Work / "missing", TInputProblem::OutputMissing, Work / "missing"},
      {Image, file, TInputProblem::OutputNotFolder, file},
      {Image, file / "below", TInputProblem::OutputNotFolder, file / "below"},
      // The source is looked at first.
      {Work / "missing.img", Work / "missing", TInputProblem::SourceMissing, Work / "missing.img"},
  };
  for (const TCase& c : cases) {
    const TInputCheck check = CheckRunInputs(c.Source.string(), c.Output);
    EXPECT_EQ(check.Problem, c.Problem) << c.Source << " -> " << c.Output;
    // A passing case has no path or message to compare.
    if (c.Problem == TInputProblem::None) continue;
    EXPECT_EQ(check.Path, c.Path.string());
    const std::string message = InputProblemMessage(check);
    EXPECT_NE(message.find(c.Path.string()), std::string::npos) << message;
  }
}

// Needs an unprivileged user to see the refusals, so it runs in-process for a normal user and in a
// child process under root.
TEST_F(RunChecks, RefuseWhatTheUserMayNotReadOrWriteUnlessTheOpenerHasItsOwnWay) {
  const fs::path locked = Work / "locked.img";
  std::ofstream(locked) << "x";
  // Owner-only read and write, so another user cannot read the source.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path open = Work / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  // Group and others may pass through the work folder without listing it, so the other user can
  // reach both files by path.
  fs::permissions(Work, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // Root may read and write everything, so the checks run as nobody in a child process.
  const auto checks = [&] {
    // Each passing check sets its own bit, so the child can report all results in one exit status.
    int passed = 0;
    if (CheckRunInputs(locked.string(), open).Problem == TInputProblem::SourceNotReadable) passed |= 1;
    // The same unreadable source passes when the opener has its own way to open it.
    if (CheckRunInputs(locked.string(), open, TSourceAccess::OpenerHasOwn).Problem == TInputProblem::None) passed |= 2;
    // A character device is refused as a source even though it can be read.
    if (CheckRunInputs("/dev/zero", Output).Problem == TInputProblem::SourceNotADrive) passed |= 4;
    return passed;
  };
  const int all = 1 | 2 | 4;
  if (::geteuid() != 0) {
    // Read and pass-through only, so the owner cannot write into the output folder.
    fs::permissions(Output, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(CheckRunInputs(Image.string(), Output).Problem, TInputProblem::OutputNotWritable);
    // Restored before the shared checks, which write to Output.
    fs::permissions(Output, fs::perms::owner_all);
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(checks(), all);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is dropped before the user, because a non-root user can no longer change its
    // group; a failed drop exits with 100, which can never match the expected bits.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    int passed = checks();
    // Output belongs to root and is not open to others.
    if (CheckRunInputs(Image.string(), Output).Problem == TInputProblem::OutputNotWritable) passed |= 8;
    ::_exit(passed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A crash or signal in the child fails here rather than showing as a wrong bit pattern.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), all | 8) << "bits: 1 unreadable source, 2 opener's own access, 4 character device, "
                                             "8 unwritable output";
}

TEST_F(RunChecks, RefuseAnOutputOnALoopDeviceOverTheSourceImage) {
  // A fake sysfs that says the output folder's own file system sits on a loop device backed
  // by the source image: the check must follow it from the folder's device number.
  struct stat folder {};
  ASSERT_EQ(::stat(Output.c_str(), &folder), 0);
  // A major number of zero means no block device sits behind the folder, so no loop device could
  // point at it.
  if (major(folder.st_dev) == 0) GTEST_SKIP() << "the temporary folder's file system has no block device number";
  const fs::path sysfs = Work / "sys";
  const fs::path loop = sysfs / "devices" / "virtual" / "block" / "loop0";
  fs::create_directories(loop / "loop");
  fs::create_directories(sysfs / "dev" / "block");
  // The loop device reports the output folder's own device number.
  std::ofstream(loop / "dev") << major(folder.st_dev) << ":" << minor(folder.st_dev) << "\n";
  std::ofstream(loop / "loop" / "backing_file") << Image.string() << "\n";
  // The link from dev/block/major:minor to the device folder is the path the lookup starts from.
  fs::create_directory_symlink(loop, sysfs / "dev" / "block" /
                                         (std::to_string(major(folder.st_dev)) + ":" + std::to_string(minor(folder.st_dev))));
  const TDeviceTables tables{sysfs, Work / "mountinfo"};

  // OutputReachThrough reads the fake tables instead of the real system ones.
  const TInputCheck check = CheckRunInputs(Image.string(), Output, TSourceAccess::OpenByPath, OutputReachThrough(tables));
  EXPECT_EQ(check.Problem, TInputProblem::OutputOnSource);
  EXPECT_EQ(InputProblemMessage(check),
            "The output folder " + Output.string() +
                " is on the drive being rescued. Saving there would overwrite the very pictures you want back: "
                "pick a folder on another drive.");
  // Another image on the same file system is no danger.
  const fs::path other = Work / "other.img";
  std::ofstream(other) << "other";
  // Only the file that backs the loop device counts as the source's drive.
  EXPECT_EQ(CheckRunInputs(other.string(), Output, TSourceAccess::OpenByPath, OutputReachThrough(tables)).Problem, TInputProblem::None);
}

}  // namespace
}  // namespace fennolux
