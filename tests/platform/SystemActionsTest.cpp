// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/SystemActionsUnit.h"

namespace fennolux {
namespace {

TEST(SystemActions, RunProgramTellsSuccessFromFailureAndFromAMissingProgram) {
  EXPECT_TRUE(RunProgram("true", {}));
  EXPECT_FALSE(RunProgram("false", {}));
  EXPECT_FALSE(RunProgram("fennolux-no-such-program", {}));
  // Arguments reach the program as they are, never through a shell.
  EXPECT_TRUE(RunProgram("test", {"a b;c", "=", "a b;c"}));
  EXPECT_FALSE(RunProgram("test", {"$(true)", "=", ""}));
}

TEST(SystemActions, StartedProgramsGetTheDefaultBrokenPipeHandling) {
  // The command line ignores SIGPIPE while it prints; what it starts must not inherit that.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  // Bit 13 of the kernel's ignored-signal mask is SIGPIPE; grep inherits it from bash.
  const bool clean = RunProgram(
      "bash", {"-c", "s=$(grep SigIgn /proc/self/status); m=$((16#${s##*[[:space:]]})); (( (m & 4096) == 0 ))"});
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(clean);
}

// A folder of the test's own first on PATH, for an xdg-open the test writes.
class OpenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    Bin = std::filesystem::temp_directory_path() / ("fennolux-opener-" + std::to_string(::getpid()));
    std::filesystem::remove_all(Bin);
    std::filesystem::create_directories(Bin);
    const char* path = std::getenv("PATH");
    SavedPath = path != nullptr ? path : "";
    ::setenv("PATH", (Bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", SavedPath.c_str(), 1);
    std::filesystem::remove_all(Bin);
  }
  void WriteOpener(const std::string& script, mode_t mode = 0755) {
    std::ofstream(Bin / "xdg-open") << script;
    ::chmod((Bin / "xdg-open").c_str(), mode);
  }

  std::filesystem::path Bin;
  std::string SavedPath;
};

TEST_F(OpenFolder, ReturnsWhileTheProgramItStartedStillRuns) {
  // A file manager stays open as long as the user likes; here, 30 seconds. The script says
  // who it is before it sleeps, so the test needs no clock of its own to see it still runs.
  const std::filesystem::path marker = Bin / "marker";
  WriteOpener("#!/bin/sh\necho \"$$ $1\" > '" + marker.string() + ".tmp'\nmv '" + marker.string() + ".tmp' '" +
              marker.string() + "'\nexec sleep 30\n");
  TSystemActions actions("unix:path=/nonexistent", [] { return false; });
  ASSERT_TRUE(actions.OpenFolder("/tmp/a b;c"));
  for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream said(marker);
  pid_t opener = 0;
  std::string folder;
  said >> opener;
  std::getline(said >> std::ws, folder);
  ASSERT_GT(opener, 0);
  EXPECT_EQ(folder, "/tmp/a b;c");
  EXPECT_EQ(::kill(opener, 0), 0) << "OpenFolder waited for the program it started";
  ::kill(opener, SIGKILL);
}

TEST_F(OpenFolder, SaysSoWhenTheOpenerCannotBeStarted) {
  TSystemActions actions("unix:path=/nonexistent", [] { return false; });
  ::setenv("PATH", Bin.c_str(), 1);
  EXPECT_FALSE(actions.OpenFolder("/tmp")) << "no xdg-open at all";
  WriteOpener("#!/bin/sh\nexit 0\n", 0644);
  EXPECT_FALSE(actions.OpenFolder("/tmp")) << "not executable";
  // Found and executable, but its exec fails: only the started side knows.
  WriteOpener("#!/nonexistent/fennolux-sh\nexit 0\n");
  EXPECT_FALSE(actions.OpenFolder("/tmp")) << "missing interpreter";
  WriteOpener("#!/bin/sh\nexit 0\n");
  EXPECT_TRUE(actions.OpenFolder("/tmp"));
}

}  // namespace
}  // namespace fennolux
